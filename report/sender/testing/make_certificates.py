#!/usr/bin/python3
"""Certificates for the report sender's HTTPS tests, made with Debian's
python3-cryptography: a test authority, a server certificate for 127.0.0.1
and localhost, and a client certificate, all signed by the authority.

Usage: make_certificates.py FOLDER
Writes ca.pem, server.pem, server.key, client.der (the client certificate
in DER form), client.key (its RSA key, unencrypted PKCS#8 PEM) and
client.pem.
"""
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def make(subject, issuer, issuer_key, key, ca=False, server=False):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if server:
        builder = builder.add_extension(x509.SubjectAlternativeName(
            [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
        builder = builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    elif not ca:
        builder = builder.add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o600)


def main():
    folder = sys.argv[1]
    pem = serialization.Encoding.PEM
    pkcs8 = serialization.PrivateFormat.PKCS8
    plain = serialization.NoEncryption()
    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca = make("Report Test Authority", "Report Test Authority", ca_key, ca_key, ca=True)
    server_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    server = make("127.0.0.1", "Report Test Authority", ca_key, server_key, server=True)
    client_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    client = make("report sender", "Report Test Authority", ca_key, client_key)
    write(os.path.join(folder, "ca.pem"), ca.public_bytes(pem))
    write(os.path.join(folder, "server.pem"), server.public_bytes(pem))
    write(os.path.join(folder, "server.key"), server_key.private_bytes(pem, pkcs8, plain))
    write(os.path.join(folder, "client.der"), client.public_bytes(serialization.Encoding.DER))
    write(os.path.join(folder, "client.pem"), client.public_bytes(pem))
    write(os.path.join(folder, "client.key"), client_key.private_bytes(pem, pkcs8, plain))


if __name__ == "__main__":
    main()
