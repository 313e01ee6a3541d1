#pragma once
// The engine's exception family: every failure below the plug-in layer is one of these.
// what() is the class text, ": " and the detail composed by the raising site.

#include <stdexcept>
#include <string>

class FileIoException : public std::runtime_error {
public:
    explicit FileIoException(const std::string& detail) : std::runtime_error("File operation error: " + detail) {}
};

// Reaches FileIoException handlers too: its text is that class's detail.
class FileNotFoundException : public FileIoException {
public:
    explicit FileNotFoundException(const std::string& detail) : FileIoException("File not found: " + detail) {}
};

class ArgumentException : public std::runtime_error {
public:
    explicit ArgumentException(const std::string& detail) : std::runtime_error("Invalid argument: " + detail) {}
};

class DataFormatException : public std::runtime_error {
public:
    explicit DataFormatException(const std::string& detail) : std::runtime_error("Invalid format of data: " + detail) {}
};

class OutOfRangeException : public std::runtime_error {
public:
    explicit OutOfRangeException(const std::string& detail) : std::runtime_error("Out of range: " + detail) {}
};

class DigestException : public std::runtime_error {
public:
    explicit DigestException(const std::string& detail) : std::runtime_error("Digest calculation error: " + detail) {}
};

class NotImplementedException : public std::runtime_error {
public:
    explicit NotImplementedException(const std::string& detail) : std::runtime_error("Not implemented: " + detail) {}
};

// A multiprecision integer that claims more octets than its buffer holds. Its text stands alone,
// without a class text in front.
class MpiSizeException : public std::runtime_error {
public:
    MpiSizeException() : std::runtime_error("Size of the multiprecision integers is grater than the buffer length") {}
};
