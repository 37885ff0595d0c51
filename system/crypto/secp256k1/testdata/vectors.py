#!/usr/bin/env python3
"""Independent secp256k1 reference values for the tests.

Plain-integer ECDSA with RFC 6979 (HMAC-SHA-256) nonces, low S and DER, so
the test's expected bytes do not come from the code under test.
"""
import hashlib
import hmac

P = 2**256 - 2**32 - 977
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
     0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)


def add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % P == 0:
        return None
    if a == b:
        l = 3 * a[0] * a[0] * pow(2 * a[1], P - 2, P) % P
    else:
        l = (b[1] - a[1]) * pow(b[0] - a[0], P - 2, P) % P
    x = (l * l - a[0] - b[0]) % P
    return (x, (l * (a[0] - x) - a[1]) % P)


def mul(k, pt):
    r = None
    while k:
        if k & 1:
            r = add(r, pt)
        pt = add(pt, pt)
        k >>= 1
    return r


def compressed(pt):
    return bytes([2 + (pt[1] & 1)]) + pt[0].to_bytes(32, 'big')


def rfc6979(d, h1):
    x = d.to_bytes(32, 'big')
    h = (int.from_bytes(h1, 'big') % N).to_bytes(32, 'big')
    v = b'\x01' * 32
    k = b'\x00' * 32
    k = hmac.new(k, v + b'\x00' + x + h, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    k = hmac.new(k, v + b'\x01' + x + h, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    while True:
        v = hmac.new(k, v, hashlib.sha256).digest()
        t = int.from_bytes(v, 'big')
        if 1 <= t < N:
            return t
        k = hmac.new(k, v + b'\x00', hashlib.sha256).digest()
        v = hmac.new(k, v, hashlib.sha256).digest()


def der_int(x):
    b = x.to_bytes((x.bit_length() + 7) // 8 or 1, 'big')
    if b[0] & 0x80:
        b = b'\x00' + b
    return b'\x02' + bytes([len(b)]) + b


def der(r, s):
    body = der_int(r) + der_int(s)
    return b'\x30' + bytes([len(body)]) + body


def sign(d, msg):
    h = hashlib.sha256(msg).digest()
    e = int.from_bytes(h, 'big')
    k = rfc6979(d, h)
    r = mul(k, G)[0] % N
    s = pow(k, N - 2, N) * (e + d * r) % N
    high = N - s if s <= N // 2 else s
    if s > N // 2:
        s = N - s
    return k, r, s, high


CASES = [
    (1, b'Satoshi Nakamoto'),
    (int.from_bytes(hashlib.sha256(b'quarnel fixed key').digest(), 'big'),
     b'a transaction to sign'),
    (N - 1, b''),
]

for d, msg in CASES:
    k, r, s, high = sign(d, msg)
    print('key  ', d.to_bytes(32, 'big').hex())
    print('msg  ', msg)
    print('pub  ', compressed(mul(d, G)).hex())
    print('k    ', hex(k))
    print('der  ', der(r, s).hex())
    print('high ', der(r, high).hex())
    print()
