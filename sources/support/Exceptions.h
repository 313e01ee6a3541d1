#pragma once
// The engine's exception family: every failure below the plug-in layer is one of these.
// what() is the class text, ": " and the detail composed by the raising site.

#include <stdexcept>
#include <string>

// The common parent: a caller that needs "any refusal of the engine" catches this one type. Only
// the family's own classes make one, each with its complete text.
class EngineException : public std::runtime_error {
protected:
    explicit EngineException(const std::string& text) : std::runtime_error(text) {}
};

class FileIoException : public EngineException {
public:
    explicit FileIoException(const std::string& detail) : EngineException("File operation error: " + detail) {}
};

// Reaches FileIoException handlers too: its text is that class's detail.
class FileNotFoundException : public FileIoException {
public:
    explicit FileNotFoundException(const std::string& detail) : FileIoException("File not found: " + detail) {}
};

class ArgumentException : public EngineException {
public:
    explicit ArgumentException(const std::string& detail) : EngineException("Invalid argument: " + detail) {}
};

class DataFormatException : public EngineException {
public:
    explicit DataFormatException(const std::string& detail) : EngineException("Invalid format of data: " + detail) {}
};

// Data that is well formed but that the verification policy does not take (an algorithm, a
// cut-off); the detail says what the policy would take.
class PolicyException : public EngineException {
public:
    explicit PolicyException(const std::string& detail) : EngineException("Refused by the policy: " + detail) {}
};

class OutOfRangeException : public EngineException {
public:
    explicit OutOfRangeException(const std::string& detail) : EngineException("Out of range: " + detail) {}
};

class DigestException : public EngineException {
public:
    explicit DigestException(const std::string& detail) : EngineException("Digest calculation error: " + detail) {}
};

class NotImplementedException : public EngineException {
public:
    explicit NotImplementedException(const std::string& detail) : EngineException("Not implemented: " + detail) {}
};

// A multiprecision integer that claims more octets than its buffer holds. Its text stands alone,
// without a class text in front.
class MpiSizeException : public EngineException {
public:
    MpiSizeException() : EngineException("Size of the multiprecision integers is grater than the buffer length") {}
};
