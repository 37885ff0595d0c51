#!/usr/bin/env python3
"""Independent SM2 reference (plain integers) for the tests of sm2_test.cc.

The digest is SM3 of the message alone: no user-identity (Z) value is hashed
in front of it.

  python3 sm2_ref.py                      prints the fixed-k vector of the test
  python3 sm2_ref.py verify PUB MSG SIG   checks a signature (all hex; MSG may
                                          be "" for the empty message)
  python3 sm2_ref.py pub D                prints the public key of D (hex)
"""
import hashlib
import sys

# The recommended 256-bit curve.
P = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF
A = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC
B = 0x28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93
N = 0xFFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123
G = (0x32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7,
     0xBC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0)


def on_curve(Q):
    x, y = Q
    return (y * y - (x * x * x + A * x + B)) % P == 0


def add(Q, R):
    if Q is None:
        return R
    if R is None:
        return Q
    (x1, y1), (x2, y2) = Q, R
    if x1 == x2 and (y1 + y2) % P == 0:
        return None
    if Q == R:
        lam = (3 * x1 * x1 + A) * pow(2 * y1, P - 2, P) % P
    else:
        lam = (y2 - y1) * pow(x2 - x1, P - 2, P) % P
    x3 = (lam * lam - x1 - x2) % P
    return (x3, (lam * (x1 - x3) - y1) % P)


def mul(k, Q):
    R = None
    while k:
        if k & 1:
            R = add(R, Q)
        Q = add(Q, Q)
        k >>= 1
    return R


def sm3(m):
    return hashlib.new("sm3", m).digest()


def der_int(v):
    b = v.to_bytes((v.bit_length() + 7) // 8 or 1, "big")
    return b"\x00" + b if b[0] & 0x80 else b


def der(r, s):
    rb, sb = der_int(r), der_int(s)
    body = b"\x02" + bytes([len(rb)]) + rb + b"\x02" + bytes([len(sb)]) + sb
    return b"\x30" + bytes([len(body)]) + body


def parse_der(sig):
    assert sig[0] == 0x30 and sig[1] == len(sig) - 2 and sig[2] == 0x02
    rl = sig[3]
    r = int.from_bytes(sig[4:4 + rl], "big")
    assert sig[4 + rl] == 0x02
    sl = sig[5 + rl]
    s = int.from_bytes(sig[6 + rl:6 + rl + sl], "big")
    assert 6 + rl + sl == len(sig)
    return r, s


def pub_bytes(d):
    x, y = mul(d, G)
    return b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")


def sign(d, msg, k):
    e = int.from_bytes(sm3(msg), "big")
    x1, _ = mul(k, G)
    r = (e + x1) % N
    assert r != 0 and r + k != N
    s = pow(1 + d, N - 2, N) * (k - r * d) % N
    assert s != 0
    return der(r, s)


def verify(pub, msg, sig):
    assert len(pub) == 65 and pub[0] == 4
    Q = (int.from_bytes(pub[1:33], "big"), int.from_bytes(pub[33:], "big"))
    assert on_curve(Q)
    r, s = parse_der(sig)
    if not (1 <= r < N and 1 <= s < N):
        return False
    t = (r + s) % N
    if t == 0:
        return False
    e = int.from_bytes(sm3(msg), "big")
    pt = add(mul(s, G), mul(t, Q))
    return pt is not None and (e + pt[0]) % N == r


# The vector of the test: key, message and a fixed nonce.
D = 0x3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8
MSG = b"message digest"
K = 0x59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21


def main(argv):
    assert on_curve(G) and mul(N, G) is None
    assert sm3(b"abc").hex() == (
        "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0")
    if len(argv) == 5 and argv[1] == "verify":
        ok = verify(bytes.fromhex(argv[2]), bytes.fromhex(argv[3]),
                    bytes.fromhex(argv[4]))
        print("valid" if ok else "INVALID")
        return 0 if ok else 1
    if len(argv) == 3 and argv[1] == "pub":
        print(pub_bytes(int(argv[2], 16)).hex())
        return 0
    pub = pub_bytes(D)
    sig = sign(D, MSG, K)
    assert verify(pub, MSG, sig)
    print("d:   %064x" % D)
    print("pub: " + pub.hex())
    print("msg: " + MSG.hex())
    print("k:   %064x" % K)
    print("sig: " + sig.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
