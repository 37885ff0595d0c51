#!/usr/bin/env python3
"""Independent Ed25519 reference (RFC 8032, plain integers) for the tests.

Checks the three RFC 8032 vectors typed into ed25519_test.cc, then prints the
derived edge-case vectors that the test uses:
  - the first RFC signature with S + L and S + 2L;
  - a key of order 8 with a signature that verifies;
  - a mixed-order key (a real key plus a point of order 8) with a signature.

Verification follows the lenient rule: S is refused only when one of its top
three bits is set; S is not compared with L; any point of the curve is a key.

Run: python3 ed25519_vectors.py
"""
import hashlib

p = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
d = (-121665 * pow(121666, p - 2, p)) % p
SQRTM1 = pow(2, (p - 1) // 4, p)
IDENTITY = (0, 1)


def add(P, Q):
    x1, y1 = P
    x2, y2 = Q
    t = d * x1 * x2 * y1 * y2 % p
    return ((x1 * y2 + x2 * y1) * pow(1 + t, p - 2, p) % p,
            (y1 * y2 + x1 * x2) * pow(1 - t, p - 2, p) % p)


def neg(P):
    return ((-P[0]) % p, P[1])


def mul(k, P):
    R = IDENTITY
    while k:
        if k & 1:
            R = add(R, P)
        P = add(P, P)
        k >>= 1
    return R


def enc(P):
    x, y = P
    return (y | ((x & 1) << 255)).to_bytes(32, 'little')


def dec(b):
    v = int.from_bytes(b, 'little')
    sign, y = v >> 255, (v & ((1 << 255) - 1)) % p
    x2 = (y * y - 1) * pow(d * y * y + 1, p - 2, p) % p
    x = pow(x2, (p + 3) // 8, p)
    if (x * x - x2) % p:
        x = x * SQRTM1 % p
    if (x * x - x2) % p:
        return None
    if (x & 1) != sign:
        x = (p - x) % p
    return (x, y)


B = dec((4 * pow(5, p - 2, p) % p).to_bytes(32, 'little'))


def H(*parts):
    return int.from_bytes(hashlib.sha512(b''.join(parts)).digest(), 'little')


def expand(seed):
    h = hashlib.sha512(seed).digest()
    a = int.from_bytes(h[:32], 'little')
    a &= ~7
    a &= ~(1 << 255)
    a |= 1 << 254
    return a, h[32:]


def public(seed):
    return enc(mul(expand(seed)[0], B))


def sign_with(a, prefix, A, m):
    """Signs m under the scalar a with the public key bytes A."""
    r = H(prefix, m) % L
    R = enc(mul(r, B))
    k = H(R, A, m) % L
    return R + ((r + k * a) % L).to_bytes(32, 'little')


def sign(seed, m):
    a, prefix = expand(seed)
    return sign_with(a, prefix, public(seed), m)


def verify(A, m, sig):
    if sig[63] & 0xE0:
        return False
    P = dec(A)
    if P is None:
        return False
    S = int.from_bytes(sig[32:], 'little')
    k = H(sig[:32], A, m) % L
    return enc(add(mul(S, B), neg(mul(k, P)))) == sig[:32]


RFC8032 = [
    ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
     "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"),
    ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
     "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"),
    ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
     "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
     "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"),
]


def order(P):
    Q = P
    for i in range(1, 9):
        if Q == IDENTITY:
            return i
        Q = add(Q, P)
    return None


def main():
    for seed, pub, msg, sig in RFC8032:
        seed, pub, msg, sig = map(bytes.fromhex, (seed, pub, msg, sig))
        assert public(seed) == pub
        assert sign(seed, msg) == sig
        assert verify(pub, msg, sig)
    print("RFC 8032 vectors 1-3: ok")

    seed = bytes.fromhex(RFC8032[0][0])
    pub, sig = public(seed), sign(seed, b"")
    S = int.from_bytes(sig[32:], 'little')
    for n in (1, 2):
        big = sig[:32] + (S + n * L).to_bytes(32, 'little')
        print("S+%dL:" % n, big.hex(), "verifies:", verify(pub, b"", big))

    # A point of order 8: L times a curve point whose torsion part has
    # order 8.
    T = None
    for y in range(2, 1000):
        P = dec(y.to_bytes(32, 'little'))
        if P is not None and order(mul(L, P)) == 8:
            T = mul(L, P)
            break
    Tb = enc(T)
    # With S = 0 the check is R == enc(-k*T); search a message and an R
    # among the eight multiples of T for which that holds.
    found = False
    for i in range(256):
        m = bytes([i])
        for j in range(8):
            Rb = enc(mul(j, T))
            k = H(Rb, Tb, m) % L
            if enc(neg(mul(k, T))) == Rb:
                s0 = Rb + bytes(32)
                assert verify(Tb, m, s0)
                print("order-8 key:", Tb.hex(), "msg:", m.hex(), "sig:",
                      s0.hex())
                found = True
                break
        if found:
            break

    # Mixed-order key A + T signed with the scalar of A: verifies exactly
    # when k*T is the identity (k a multiple of 8).
    a, prefix = expand(seed)
    AT = enc(add(dec(pub), T))
    for i in range(256):
        m = bytes([i])
        s = sign_with(a, prefix, AT, m)
        if verify(AT, m, s):
            print("mixed key:", AT.hex(), "msg:", m.hex(), "sig:", s.hex())
            break


if __name__ == "__main__":
    main()
