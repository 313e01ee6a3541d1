# python3 verify.py PACKAGE KEY
import sys, signing
result = signing.verify(sys.argv[1], sys.argv[2])
print(f"{result.package}: {result.status_name}, {result.reason}")
sys.exit(0 if result.signed else 1)
