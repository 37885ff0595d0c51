#!/usr/bin/env python3
"""Reference values for the transaction, block and utility tests.

Encodings are built by hand from the protobuf wire rules, digests with
hashlib, signatures with the plain-integer RFC 6979 signer of the secp256k1
test data, so no expected value comes from the code under test.
"""
import base64
import hashlib
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    'secp', os.path.join(HERE, '../../system/crypto/secp256k1/testdata/vectors.py'))
secp = importlib.util.module_from_spec(spec)
# The module prints its own cases when loaded; silence them.
import contextlib, io
with contextlib.redirect_stdout(io.StringIO()):
    spec.loader.exec_module(secp)


def varint(n):
    if n < 0:
        n += 1 << 64
    out = b''
    while True:
        b = n & 0x7f
        n >>= 7
        if n:
            out += bytes([b | 0x80])
        else:
            return out + bytes([b])


def f_varint(num, v):
    return varint(num << 3) + varint(v) if v else b''


def f_bytes(num, b):
    return varint(num << 3 | 2) + varint(len(b)) + b if b else b''


def f_msg(num, b):  # a present sub-record is written even when empty
    return varint(num << 3 | 2) + varint(len(b)) + b


def sha(b):
    return hashlib.sha256(b).hexdigest()


B58 = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'


def b58(b):
    n = int.from_bytes(b, 'big')
    s = ''
    while n:
        n, r = divmod(n, 58)
        s = B58[r] + s
    return '1' * (len(b) - len(b.lstrip(b'\0'))) + s


def addr(pub):
    h = hashlib.new('ripemd160', hashlib.sha256(pub).digest()).digest()
    v = b'\0' + h
    return b58(v + hashlib.sha256(hashlib.sha256(v).digest()).digest()[:4])


def cstr(b):
    return ''.join('\\x%02x' % c for c in b)


def tx(execer=b'', payload=b'', sig=None, fee=0, expire=0, nonce=0, to=b'',
       group=0, header=b'', nxt=b'', unknown=b''):
    out = f_bytes(1, execer) + f_bytes(2, payload)
    if sig is not None:
        out += f_msg(3, sig)
    out += (f_varint(4, fee) + f_varint(5, expire) + f_varint(6, nonce) +
            f_bytes(7, to) + f_varint(8, group) + f_bytes(9, header) +
            f_bytes(10, nxt))
    return out + unknown


KEY = int.from_bytes(hashlib.sha256(b'quarnel tx test key').digest(), 'big')
PUB = secp.compressed(secp.mul(KEY, secp.G))
print('key     ', KEY.to_bytes(32, 'big').hex())
print('pub     ', PUB.hex())
print('addr pub', addr(PUB))
print('addr nil', addr(b''))

T1 = dict(execer=b'coins', payload=b'pay', fee=100000, expire=100, nonce=42,
          to=b'1To')
enc = tx(**T1)
print('T1 enc  ', enc.hex())
print('T1 hash ', sha(enc))
hdr = b'\x48' * 32
unk = bytes([15 << 3, 7])
print('T1+header+unknown enc     ', tx(header=hdr, unknown=unk, **T1).hex())
print('T1+header+unknown hashsign', sha(tx(header=hdr, unknown=unk, **T1)))

_, r, s, _ = secp.sign(KEY, enc)
der = secp.der(r, s)
print('T1 der  ', der.hex())
sigrec = f_varint(1, 1) + f_bytes(2, PUB) + f_bytes(3, der)
signed = tx(sig=sigrec, **T1)
print('T1 signed enc', signed.hex())
print('T1 pub b64', base64.b64encode(PUB).decode())
print('T1 der b64', base64.b64encode(der).decode())
print('T1 C pub', cstr(PUB))
print('T1 C der', cstr(der))

# Invalid UTF-8 in `to`: hashing works on the bytes as they encode.
bad = dict(execer=b'coins', to=b'\xff\xfe')
print('bad-utf8 hash', sha(tx(**bad)))

# Block headers.
blk = dict(version=1, parent=b'\x11' * 32, txhash=b'\x22' * 32,
           state=b'\x33' * 32, height=5, time=1600000000,
           difficulty=0x1f00ffff, txcount=2)
old = (f_varint(1, blk['version']) + f_bytes(2, blk['parent']) +
       f_bytes(3, blk['txhash']) + f_varint(5, blk['height']) +
       f_varint(6, blk['time']))
new = (f_varint(1, blk['version']) + f_bytes(2, blk['parent']) +
       f_bytes(3, blk['txhash']) + f_bytes(4, blk['state']) +
       f_varint(5, blk['height']) + f_varint(6, blk['time']) +
       f_varint(9, blk['txcount']) + f_varint(11, blk['difficulty']))
print('block old', sha(old))
print('block new', sha(new))

# State-tree nodes.
print('leaf empty', sha(b''))
leaf = f_bytes(1, b'k') + f_bytes(2, b'v') + f_varint(3, 0) + f_varint(4, 1)
print('leaf k/v size 1', sha(leaf))
inner = (f_bytes(1, b'\xaa' * 32) + f_bytes(2, b'\xbb' * 32) +
         f_varint(3, 1) + f_varint(4, 2))
print('inner cut', sha(inner))

# The JSON view of the signed T1, laid out as an indenting writer with one
# tab per level writes it.
import json
view = {
    'hash': sha(enc),
    'execer': 'coins',
    'payload': b'pay'.hex(),
    'signature': {'ty': 1, 'pubkey': base64.b64encode(PUB).decode(),
                  'signature': base64.b64encode(der).decode()},
    'fee': 100000, 'expire': 100, 'nonce': 42, 'to': '1To',
}
print('T1 json')
print(json.dumps(view, indent='\t', separators=(',', ': ')))

# The load client's orders: ExchangeAction with ty 201 (field 6) and its
# limitOrder member (field 1), the member written after the plain field.
def asset(execer, symbol):
    return f_bytes(1, execer) + f_bytes(2, symbol)


def limit_order(op):
    return (f_msg(1, asset(b'coins', b'zebo')) +
            f_msg(2, asset(b'token', b'MOLT')) +
            f_varint(3, 100000000) + f_varint(4, 100000000) + f_varint(5, op))


for name, op in (('buy', 1), ('sell', 2)):
    print('order %-4s' % name, (f_varint(6, 201) + f_msg(1, limit_order(op))).hex())

# A contract's address: double SHA-256 of the 33-byte seed and the name, then
# as a public key's address.
SEED = b'vivid plum jars near mossy creeks'
assert len(SEED) == 33
exec_pub = hashlib.sha256(hashlib.sha256(SEED + b'exchange').digest()).digest()
print('exec addr exchange', addr(exec_pub))

# Signing T1 with a header and an unknown field: both are in the signed bytes.
_, r, s, _ = secp.sign(KEY, tx(header=hdr, unknown=unk, **T1))
print('T1+header+unknown der', secp.der(r, s).hex())
