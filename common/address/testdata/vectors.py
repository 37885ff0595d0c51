#!/usr/bin/env python3
"""Independent address reference values for the tests (hashlib only)."""
import hashlib

ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'
SEED = b'vivid plum jars near mossy creeks'


def b58(b):
    n = int.from_bytes(b, 'big')
    out = ''
    while n:
        n, r = divmod(n, 58)
        out = ALPHABET[r] + out
    zeros = len(b) - len(b.lstrip(b'\0'))
    return '1' * zeros + out


def sha2(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def hash160(b):
    return hashlib.new('ripemd160', hashlib.sha256(b).digest()).digest()


def addr(version, h):
    raw = bytes([version]) + h
    return b58(raw + sha2(raw)[:4])


G = bytes.fromhex(
    '0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798')
print('pub G     ', addr(0, hash160(G)))
print('pub empty ', addr(0, hash160(b'')))
for name in [b'exchange', b'coins', b'token', b'none', b'', b'x' * 100]:
    print('exec', name[:10], len(name), addr(0, hash160(sha2(SEED + name))))
print('execpubkey exchange', sha2(SEED + b'exchange').hex())
h = hash160(b'version five')
print('version 5 ', addr(5, h))
raw26 = bytes([0]) + hash160(b'twenty-six') + b'\x07'
print('26 good   ', b58(raw26 + sha2(raw26)[:4]))
print('26 bad    ', b58(raw26 + b'\0\0\0\0'))
raw24 = bytes([0]) + hash160(b'short')[:19]
print('24        ', b58(raw24 + sha2(raw24)[:4]), (raw24 + sha2(raw24)[:4]).hex())
for v in [b'', b'\0', b'\0\0\1', b'hello world', bytes(range(256))]:
    print('b58', v.hex(), b58(v))
