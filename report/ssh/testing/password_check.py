#!/usr/bin/python3
"""The password check of the login tests' PAM stack (pam_exec with
expose_authtok): compares the password on standard input with the test's
password file, appends one line per attempt to the attempts file, and exits
0 only on a match.

Usage: password_check.py PASSWORD_FILE ATTEMPTS_FILE
"""
import sys

given = sys.stdin.buffer.read().rstrip(b"\0\r\n")
with open(sys.argv[1], "rb") as f:
    expected = f.read()
with open(sys.argv[2], "a") as f:
    f.write("attempt\n")
sys.exit(0 if given == expected else 1)
