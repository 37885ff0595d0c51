#include "types/codec/codec.h"

#include <google/protobuf/reflection.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/quote.h"
#include "blockchain.pb.h"
#include "transaction.pb.h"
#include "types/codec/codec_plan.h"

namespace quarnel::codec {

const Error& ErrUnexpectedEOF() {
  static const Error* e = new Error(NewError("unexpected EOF"));
  return *e;
}

namespace internal {
namespace {

using google::protobuf::Reflection;

const Error ErrMarshalNil = NewError("proto: Marshal called with nil");
const Error ErrUnmarshalNil = NewError("proto: Unmarshal called with nil");
const Error ErrTooDeep = NewError("proto: exceeded maximum recursion depth");
const Error ErrTooLarge = NewError("proto: record too large to encode");
const Error ErrFieldNumber = NewError("proto: invalid field number");
const Error ErrSizeChanged =
    NewError("proto: internal error: record size changed while encoding");

// ---------------------------------------------------------------------------
// Encoding

// Writes into a buffer of the encoding's exact size. Every write checks the
// room left; a failed write also takes all the room away (both ends become
// null), so that the writes after it fail on that one check alone. Two
// pointers and nothing else, so that a writer passed and returned by value
// stays in registers.
class Writer {
 public:
  Writer(char* p, size_t n) : p_(p), end_(p + n) {}

  bool ok() const { return p_ != nullptr; }
  bool full() const { return p_ != nullptr && p_ == end_; }
  char* pos() const { return p_; }
  // The bytes written since start, a position taken from this writer; only
  // while ok().
  size_t Since(const char* start) const {
    return static_cast<size_t>(p_ - start);
  }
  void Fail() {
    p_ = nullptr;
    end_ = nullptr;
  }

  // n bytes to write into, or null when they do not fit.
  char* Take(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) {
      Fail();
      return nullptr;
    }
    char* d = p_;
    p_ += n;
    return d;
  }
  void Raw(const char* d, size_t n) {
    if (char* t = Take(n)) std::memcpy(t, d, n);
  }
  void Raw(const std::string& s) { Raw(s.data(), s.size()); }
  // An encoded tag: most are one byte, not worth a call to memcpy.
  void Tag(const std::string& t) {
    if (t.size() == 1 && p_ != end_) {
      *p_++ = t[0];
      return;
    }
    Raw(t);
  }
  void Varint(uint64_t v) {
    if (end_ - p_ >= 10) {
      // A local cursor: stores through char* could alias p_ itself, which
      // would then be reloaded and stored at every byte.
      char* p = p_;
      while (v >= 0x80) {
        *p++ = static_cast<char>(v | 0x80);
        v >>= 7;
      }
      *p++ = static_cast<char>(v);
      p_ = p;
      return;
    }
    char buf[10];
    size_t n = 0;
    while (v >= 0x80) {
      buf[n++] = static_cast<char>(v | 0x80);
      v >>= 7;
    }
    buf[n++] = static_cast<char>(v);
    Raw(buf, n);
  }
  void Fixed(uint64_t v, int bytes) {
    if (char* t = Take(bytes)) {
      for (int k = 0; k < bytes; ++k) t[k] = static_cast<char>(v >> 8 * k);
    }
  }

 private:
  char* p_;
  char* end_;
};

template <typename To, typename From>
To BitCast(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To t;
  std::memcpy(&t, &v, sizeof t);
  return t;
}

// The value of a number field as the wire carries it: the varint's value or
// the fixed-width bits. index < 0 reads a singular field.
uint64_t NumberBits(const FieldPlan& fp, const Reflection* r, const Message& m,
                    int index) {
  const FieldDescriptor* f = fp.field;
  const bool rep = index >= 0;
  switch (fp.type) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SFIXED32: {
      int32_t v = rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f);
      // A negative int32 is written as its 64-bit two's complement.
      return fp.type == FieldDescriptor::TYPE_INT32
                 ? static_cast<uint64_t>(static_cast<int64_t>(v))
                 : static_cast<uint32_t>(v);
    }
    case FieldDescriptor::TYPE_SINT32: {
      int32_t v = rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f);
      return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
    }
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SFIXED64:
      return static_cast<uint64_t>(rep ? r->GetRepeatedInt64(m, f, index)
                                       : r->GetInt64(m, f));
    case FieldDescriptor::TYPE_SINT64: {
      int64_t v = rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f);
      return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    }
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32:
      return rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f);
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64:
      return rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f);
    case FieldDescriptor::TYPE_BOOL:
      return (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? 1 : 0;
    case FieldDescriptor::TYPE_ENUM:
      return static_cast<uint64_t>(static_cast<int64_t>(
          rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f)));
    case FieldDescriptor::TYPE_FLOAT:
      return BitCast<uint32_t>(rep ? r->GetRepeatedFloat(m, f, index)
                                   : r->GetFloat(m, f));
    case FieldDescriptor::TYPE_DOUBLE:
      return BitCast<uint64_t>(rep ? r->GetRepeatedDouble(m, f, index)
                                   : r->GetDouble(m, f));
    default:
      return 0;
  }
}

void WriteNumber(const FieldPlan& fp, uint64_t bits, Writer& w) {
  switch (fp.wire) {
    case kFixed32:
      w.Fixed(bits, 4);
      break;
    case kFixed64:
      w.Fixed(bits, 8);
      break;
    default:
      w.Varint(bits);
  }
}

size_t NumberSize(const FieldPlan& fp, uint64_t bits) {
  switch (fp.wire) {
    case kFixed32:
      return 4;
    case kFixed64:
      return 8;
    default:
      return VarintSize(bits);
  }
}

// gen: m is of a generated type (see PlanOf).
void EncodeRecord(const Plan& p, const Message& m, Writer& w, bool allow_fast,
                  bool gen);

// M is the sub-record's C++ type where the caller knows it, so that the
// cached size is read without a virtual call.
template <typename M>
void EncodeSub(const FieldPlan& fp, const M& sub, Writer& w, bool allow_fast,
               bool gen) {
  // The one sizing pass at the top filled every cached size.
  const size_t len = static_cast<size_t>(sub.GetCachedSize());
  w.Varint(len);
  if (allow_fast && fp.sub->fast_encode) {
    if (char* d = w.Take(len)) {
      sub.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(d));
    }
    return;
  }
  const char* const start = w.pos();
  EncodeRecord(*fp.sub, sub, w, allow_fast, gen);
  if (w.ok() && w.Since(start) != len) w.Fail();
}

void EncodeValue(const FieldPlan& fp, const Reflection* r, const Message& m,
                 int index, Writer& w, bool allow_fast, bool gen,
                 std::string* scratch) {
  const FieldDescriptor* f = fp.field;
  if (fp.message) {
    EncodeSub(
        fp,
        index >= 0 ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f),
        w, allow_fast, gen);
    return;
  }
  if (fp.wire == kBytes) {
    const std::string& s =
        index >= 0 ? r->GetRepeatedStringReference(m, f, index, scratch)
                   : r->GetStringReference(m, f, scratch);
    w.Varint(s.size());
    w.Raw(s);
    return;
  }
  WriteNumber(fp, NumberBits(fp, r, m, index), w);
}

// The unknown fields of m, behind its known ones.
void EncodeUnknown(const Plan& p, const Message& m, Writer& w, bool gen) {
  const UnknownFieldSet& u = ReflectionOf(p, m, gen)->GetUnknownFields(m);
  if (!u.empty()) {
    std::string bytes;
    AppendUnknown(u, &bytes);
    w.Raw(bytes);
  }
}

// The unknown fields of a typed record written from start on. The sizing
// pass counted them in the record's cached size, so they are looked up only
// where the known fields leave room for them (looking up costs more than
// the common case of none).
template <typename M>
[[gnu::noinline]] Writer EncodeTypedUnknownSlow(const Plan& p, const M& m,
                                                Writer w) {
  EncodeUnknown(p, m, w, true);
  return w;
}

template <typename M>
[[gnu::always_inline]] inline Writer EncodeTypedUnknown(const Plan& p,
                                                        const M& m,
                                                        const char* start,
                                                        Writer w) {
  if (w.ok() && w.Since(start) < static_cast<size_t>(m.GetCachedSize())) {
    return EncodeTypedUnknownSlow(p, m, w);
  }
  return w;
}

// The typed writers of the busiest records (see Plan::typed): fields[i] of
// the plan is the i-th field written, as checked when the plan was built,
// and presence is as in EncodeRecord (a number that is not zero, bytes that
// are not empty, a sub-record that is set). Writers go in and come back by
// value, and every call on the way is inlined, so the cursor stays in a
// register from the record's first byte to its last: a writer whose
// address reached a call would live in memory, and each byte stored
// through char* would then reload and store it again.
inline void PutBytes(const FieldPlan& fp, const std::string& s, Writer& w) {
  if (s.empty()) return;
  w.Tag(fp.tag);
  w.Varint(s.size());
  w.Raw(s);
}

inline void PutVarint(const FieldPlan& fp, uint64_t bits, Writer& w) {
  if (bits == 0) return;
  w.Tag(fp.tag);
  w.Varint(bits);
}

// The typed writer of each busy type, and the plan's mark that it applies.
[[gnu::always_inline]] inline Writer WriteTyped(const Plan& p,
                                                const ::types::Signature& s,
                                                Writer w, bool allow_fast);
[[gnu::always_inline]] inline Writer WriteTyped(const Plan& p,
                                                const ::types::Transaction& tx,
                                                Writer w, bool allow_fast);
template <typename M>
inline constexpr TypedRecord kTypedAs = TypedRecord::kNone;
template <>
inline constexpr TypedRecord kTypedAs<::types::Signature> =
    TypedRecord::kSignature;
template <>
inline constexpr TypedRecord kTypedAs<::types::Transaction> =
    TypedRecord::kTransaction;

// Any other sub-record, or one that generated code writes.
template <typename M>
[[gnu::noinline]] Writer PutSubUntyped(const FieldPlan& fp, const M& sub,
                                       Writer w, bool allow_fast) {
  EncodeSub(fp, sub, w, allow_fast, true);
  return w;
}

// A sub-record of a busy type goes straight to its typed writer, unless
// generated code writes it.
template <typename M>
[[gnu::always_inline]] inline Writer PutSub(const FieldPlan& fp, const M& sub,
                                            Writer w, bool allow_fast) {
  w.Tag(fp.tag);
  if (fp.sub->typed == kTypedAs<M> && !(allow_fast && fp.sub->fast_encode)) {
    const auto len = static_cast<size_t>(sub.GetCachedSize());
    w.Varint(len);
    const char* const start = w.pos();
    w = WriteTyped(*fp.sub, sub, w, allow_fast);
    if (w.ok() && w.Since(start) != len) w.Fail();
    return w;
  }
  return PutSubUntyped(fp, sub, w, allow_fast);
}

inline Writer WriteTyped(const Plan& p, const ::types::Signature& s, Writer w,
                         bool /*allow_fast*/) {
  const FieldPlan* f = p.fields.data();
  const char* const start = w.pos();
  PutVarint(f[0], WireBits(s.ty()), w);
  PutBytes(f[1], s.pubkey(), w);
  PutBytes(f[2], s.signature(), w);
  return EncodeTypedUnknown(p, s, start, w);
}

inline Writer WriteTyped(const Plan& p, const ::types::Transaction& tx,
                         Writer w, bool allow_fast) {
  const FieldPlan* f = p.fields.data();
  const char* const start = w.pos();
  PutBytes(f[0], tx.execer(), w);
  PutBytes(f[1], tx.payload(), w);
  if (tx.has_signature()) w = PutSub(f[2], tx.signature(), w, allow_fast);
  PutVarint(f[3], WireBits(tx.fee()), w);
  PutVarint(f[4], WireBits(tx.expire()), w);
  PutVarint(f[5], WireBits(tx.nonce()), w);
  PutBytes(f[6], tx.to(), w);
  PutVarint(f[7], WireBits(tx.groupcount()), w);
  PutBytes(f[8], tx.header(), w);
  PutBytes(f[9], tx.next(), w);
  return EncodeTypedUnknown(p, tx, start, w);
}

Writer WriteTyped(const Plan& p, const ::types::Transactions& txs, Writer w,
                  bool allow_fast) {
  const FieldPlan* f = p.fields.data();
  const char* const start = w.pos();
  for (const ::types::Transaction& tx : txs.txs()) {
    w = PutSub(f[0], tx, w, allow_fast);
  }
  return EncodeTypedUnknown(p, txs, start, w);
}

Writer WriteTyped(const Plan& p, const ::types::Block& b, Writer w,
                  bool allow_fast) {
  const FieldPlan* f = p.fields.data();
  const char* const start = w.pos();
  PutVarint(f[0], WireBits(b.version()), w);
  PutBytes(f[1], b.parenthash(), w);
  PutBytes(f[2], b.txhash(), w);
  PutBytes(f[3], b.statehash(), w);
  PutVarint(f[4], WireBits(b.height()), w);
  PutVarint(f[5], WireBits(b.blocktime()), w);
  for (const ::types::Transaction& tx : b.txs()) {
    w = PutSub(f[6], tx, w, allow_fast);
  }
  if (b.has_signature()) w = PutSub(f[7], b.signature(), w, allow_fast);
  PutVarint(f[8], WireBits(b.difficulty()), w);
  PutBytes(f[9], b.mainhash(), w);
  PutVarint(f[10], WireBits(b.mainheight()), w);
  return EncodeTypedUnknown(p, b, start, w);
}

// m through the typed writer of p (p.typed is set and m is of its generated
// type). Out of line: inlined, the writers would weigh on the frame of every
// caller, the generated path of EncodeInto included.
[[gnu::noinline]] Writer EncodeTypedRecord(const Plan& p, const Message& m,
                                           Writer w, bool allow_fast) {
  switch (p.typed) {
    case TypedRecord::kTransaction:
      return WriteTyped(p, static_cast<const ::types::Transaction&>(m), w,
                        allow_fast);
    case TypedRecord::kSignature:
      return WriteTyped(p, static_cast<const ::types::Signature&>(m), w,
                        allow_fast);
    case TypedRecord::kTransactions:
      return WriteTyped(p, static_cast<const ::types::Transactions&>(m), w,
                        allow_fast);
    case TypedRecord::kBlock:
      return WriteTyped(p, static_cast<const ::types::Block&>(m), w,
                        allow_fast);
    case TypedRecord::kNone:
      break;
  }
  return w;
}

// Two failures of encoding cannot arise with these records: a list of
// records holds its elements by value (no element is ever null), and a set
// oneof member always has its record (setting a member creates it). So
// there is no "repeated field ... has nil element" or "oneof field has nil
// value" to report.
// A field of a record of its generated type, through the generated
// accessors; presence as in EncodeRecord.
void EncodeTyped(const FieldPlan& fp, const FieldAccess& a, const Message& m,
                 Writer& w, bool allow_fast) {
  if (a.count != nullptr) {
    const int n = a.count(m);
    for (int i = 0; i < n; ++i) {
      w.Raw(fp.tag);
      EncodeSub(fp, a.sub_at(m, i), w, allow_fast, true);
    }
  } else if (a.sub != nullptr) {
    if (const Message* sub = a.sub(m)) {
      w.Raw(fp.tag);
      EncodeSub(fp, *sub, w, allow_fast, true);
    }
  } else if (a.bytes != nullptr) {
    const std::string& s = a.bytes(m);
    if (s.empty()) return;
    w.Raw(fp.tag);
    w.Varint(s.size());
    w.Raw(s);
  } else if (const uint64_t bits = a.bits(m); bits != 0) {
    w.Raw(fp.tag);
    WriteNumber(fp, bits, w);
  }
}

void EncodeRecord(const Plan& p, const Message& m, Writer& w, bool allow_fast,
                  bool gen) {
  if (gen && p.typed != TypedRecord::kNone) {
    w = EncodeTypedRecord(p, m, w, allow_fast);
    return;
  }
  const Reflection* r = ReflectionOf(p, m, gen);
  std::string scratch;
  for (const FieldPlan& fp : p.fields) {
    const FieldDescriptor* f = fp.field;
    if (gen && fp.access != nullptr) {
      EncodeTyped(fp, *fp.access, m, w, allow_fast);
      continue;
    }
    if (fp.repeated) {
      const int n = r->FieldSize(m, f);
      if (n == 0) continue;
      if (fp.packed) {
        size_t bytes = 0;
        for (int i = 0; i < n; ++i) {
          bytes += NumberSize(fp, NumberBits(fp, r, m, i));
        }
        w.Raw(fp.packed_tag);
        w.Varint(bytes);
        for (int i = 0; i < n; ++i) WriteNumber(fp, NumberBits(fp, r, m, i), w);
        continue;
      }
      for (int i = 0; i < n; ++i) {
        w.Raw(fp.tag);
        EncodeValue(fp, r, m, i, w, allow_fast, gen, &scratch);
      }
      continue;
    }
    // Presence: a set oneof member or sub-record, or a scalar that is not
    // zero.
    if (!r->HasField(m, f)) continue;
    w.Raw(fp.tag);
    EncodeValue(fp, r, m, -1, w, allow_fast, gen, &scratch);
  }
  EncodeUnknown(p, m, w, gen);
}

Error BadText(const Message& m, const std::string& field_name) {
  return Errorf("proto: field {} contains invalid UTF-8",
                Quote(RecordName(m) + "." + field_name));
}

// The first text field, in encoding order, whose bytes are not UTF-8.
Error FirstBadText(const Plan& p, const Message& m, bool gen) {
  const Reflection* r = ReflectionOf(p, m, gen);
  const bool check = !p.older.load(std::memory_order_relaxed);
  std::string scratch;
  for (const FieldPlan* fp : p.text_walk) {
    const FieldDescriptor* f = fp->field;
    if (gen && fp->access != nullptr) {
      const FieldAccess& a = *fp->access;
      if (fp->text) {
        if (check && !ValidUtf8(a.bytes(m))) return BadText(m, fp->member_name);
      } else if (a.count != nullptr) {
        const int n = a.count(m);
        for (int i = 0; i < n; ++i) {
          if (Error e = FirstBadText(*fp->sub, a.sub_at(m, i), gen)) return e;
        }
      } else if (const Message* sub = a.sub(m)) {
        if (Error e = FirstBadText(*fp->sub, *sub, gen)) return e;
      }
      continue;
    }
    if (fp->text) {
      if (!check) continue;
      if (fp->repeated) {
        const int n = r->FieldSize(m, f);
        for (int i = 0; i < n; ++i) {
          if (!ValidUtf8(r->GetRepeatedStringReference(m, f, i, &scratch))) {
            return BadText(m, fp->member_name);
          }
        }
      } else if (!ValidUtf8(r->GetStringReference(m, f, &scratch))) {
        return BadText(m, fp->member_name);
      }
      continue;
    }
    if (fp->repeated) {
      const int n = r->FieldSize(m, f);
      for (int i = 0; i < n; ++i) {
        if (Error e =
                FirstBadText(*fp->sub, r->GetRepeatedMessage(m, f, i), gen)) {
          return e;
        }
      }
    } else if (r->HasField(m, f)) {
      if (Error e = FirstBadText(*fp->sub, r->GetMessage(m, f), gen)) return e;
    }
  }
  return nullptr;
}

// Whether every text in an encoding that the generated serializer wrote is
// UTF-8. Walks the bytes rather than the record: it is much cheaper than
// reflection. Unknown fields that happen to carry a text's number may be
// taken for texts; the caller confirms a failure on the record itself.
bool TextsValid(const Plan& p, const char* b, const char* e);

// Whether the texts of m, just written by the generated serializer to
// [dst, dst + size), are UTF-8: through the typed check where the type has
// one (and reaches no record of the older form, whose texts it would
// check), else on the bytes.
bool WrittenTextsValid(const Plan& p, const Message& m, bool gen,
                       const char* dst, size_t size) {
  if (gen && p.typed_text_check != nullptr &&
      !p.reaches_older.load(std::memory_order_relaxed)) {
    return p.typed_text_check(m);
  }
  return TextsValid(p, dst, dst + size);
}

bool PutInOrder(const Plan& p, const Message& m, bool gen, char* b, char* e);

// Swaps [b, mid) and [mid, e) (a rotation). The smaller side goes through a
// buffer and the larger one moves with memmove: std::rotate on bytes moves
// one byte at a time.
void SwapParts(char* b, char* mid, char* e) {
  const size_t left = mid - b, right = e - mid;
  if (left == 0 || right == 0) return;
  char small[256];
  std::string large;
  const size_t n = std::min(left, right);
  char* buf = small;
  if (n > sizeof small) {
    large.resize(n);
    buf = large.data();
  }
  if (right <= left) {
    std::memcpy(buf, mid, right);
    std::memmove(b + right, b, left);
    std::memcpy(b, buf, right);
  } else {
    std::memcpy(buf, b, left);
    std::memmove(b, mid, right);
    std::memcpy(b + right, buf, left);
  }
}

Error EncodeInto(const Message& m, std::string* out, bool allow_fast) {
  bool gen;
  const Plan* p = PlanOf(m, &gen);
  const size_t size = m.ByteSizeLong();
  // Cached sizes are ints.
  if (size > static_cast<size_t>(INT_MAX)) return ErrTooLarge;
  // Texts of the older form are never checked.
  const bool checked_text = p->checked_text.load(std::memory_order_relaxed);
  const size_t start = out->size();
  out->resize(start + size);
  char* dst = out->data() + start;
  // A record with a typed writer takes it on every path: it costs fewer
  // instructions than generated code and writes the same bytes.
  const bool typed = gen && p->typed != TypedRecord::kNone;
  if (typed) allow_fast = false;
  if (allow_fast && p->fast_encode) {
    m.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(dst));
    if (checked_text && !WrittenTextsValid(*p, m, gen, dst, size)) {
      return FirstBadText(*p, m, gen);
    }
    return nullptr;
  }
  if (allow_fast && p->planned_encode) {
    m.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(dst));
    // As on the generated path, an invalid text is written all the same
    // and then named.
    if (PutInOrder(*p, m, gen, dst, dst + size)) {
      if (checked_text && !WrittenTextsValid(*p, m, gen, dst, size)) {
        return FirstBadText(*p, m, gen);
      }
      return nullptr;
    }
    // Bytes not as planned (not met in practice): the exact way below
    // writes the whole encoding again.
  }
  // The typed check, where there is one, finds the common case of no bad
  // text quickly; only a failure needs the walk that names the field.
  const bool typed_check = gen && p->typed_text_check != nullptr &&
                           !p->reaches_older.load(std::memory_order_relaxed);
  Error text = checked_text && !(typed_check && p->typed_text_check(m))
                   ? FirstBadText(*p, m, gen)
                   : nullptr;
  // Here invalid text goes the exact way throughout.
  Writer w(dst, size);
  // A typed record's writer starts in registers (see WriteTyped).
  if (typed) {
    w = EncodeTypedRecord(*p, m, w, allow_fast && text.ok());
  } else {
    EncodeRecord(*p, m, w, allow_fast && text.ok(), gen);
  }
  if (!w.full()) {
    out->resize(start);
    return ErrSizeChanged;
  }
  return text;
}

// ---------------------------------------------------------------------------
// Decoding

// A varint of at most ten bytes whose tenth byte holds only bit 63.
inline bool ReadVarint(const char*& b, const char* e, uint64_t* out) {
  uint64_t x = 0;
  for (int i = 0; i < 10; ++i) {
    if (b + i >= e) return false;
    const uint8_t c = static_cast<uint8_t>(b[i]);
    if (i == 9 && c > 1) return false;
    x |= static_cast<uint64_t>(c & 0x7F) << (7 * i);
    if (c < 0x80) {
      b += i + 1;
      *out = x;
      return true;
    }
  }
  return false;
}

inline bool ReadFixed(const char*& b, const char* e, int bytes, uint64_t* out) {
  if (e - b < bytes) return false;
  uint64_t x = 0;
  for (int k = 0; k < bytes; ++k) {
    x |= static_cast<uint64_t>(static_cast<uint8_t>(b[k])) << (8 * k);
  }
  b += bytes;
  *out = x;
  return true;
}

// Skips a varint that follows this system's rule (at most ten bytes, the
// tenth at most 1), quickly for the common short ones.
inline bool SkipVarint(const char*& b, const char* e) {
  if (e - b >= 8) {
    uint64_t w;
    std::memcpy(&w, b, 8);
    const uint64_t ends = ~w & 0x8080808080808080ULL;
    if (ends != 0) {
      b += (__builtin_ctzll(ends) >> 3) + 1;
      return true;
    }
  }
  uint64_t v;
  return ReadVarint(b, e, &v);
}

// Steps over the value of a number wire type (varint, fixed64, fixed32);
// false for input that ends inside it, and for any other wire type.
inline bool SkipNumber(int wire, const char*& b, const char* e) {
  switch (wire) {
    case kVarint:
      return SkipVarint(b, e);
    case kFixed64:
      if (e - b < 8) return false;
      b += 8;
      return true;
    case kFixed32:
      if (e - b < 4) return false;
      b += 4;
      return true;
    default:
      return false;
  }
}

// A length prefix and the bytes it counts; the count is checked against
// what is left before anything is allocated.
inline bool ReadLength(const char*& b, const char* e, size_t* len) {
  uint64_t n;
  if (!ReadVarint(b, e, &n)) return false;
  if (n > static_cast<uint64_t>(e - b)) return false;
  *len = static_cast<size_t>(n);
  return true;
}

// Moves the oneof members that generated serialization wrote among the
// plain fields of m, in [b, e), behind those fields, in m and in every
// sub-record that needs it. Moving fields changes no length, so every
// length prefix stays right. False when the bytes do not follow m's plan
// (never for generated output); the caller then writes the exact way.
bool PutInOrder(const Plan& p, const Message& m, bool gen, char* b, char* e) {
  const Reflection* r = ReflectionOf(p, m, gen);
  const UnknownFieldSet& u = r->GetUnknownFields(m);
  const size_t unknown = u.empty() ? 0 : UnknownSize(u);
  if (unknown > static_cast<size_t>(e - b)) return false;
  // Generated code writes the known fields by number, then the unknown
  // ones.
  char* const known_end = e - unknown;
  // The members met so far, gathered into one block that moves forward
  // over the plain fields behind it; at the end it moves behind them all.
  char* block = nullptr;
  char* block_end = nullptr;
  const FieldPlan* last = nullptr;
  int element = 0;  // index of the current value of a repeated field
  const char* q = b;
  while (q < known_end) {
    char* const start = b + (q - b);
    uint64_t x;
    if (!ReadVarint(q, known_end, &x)) return false;
    const FieldPlan* fp = p.Find(x >> 3);
    if (fp == nullptr) return false;
    element = fp == last ? element + 1 : 0;
    last = fp;
    switch (x & 7) {
      case kVarint:
      case kFixed64:
      case kFixed32:
        if (!SkipNumber(x & 7, q, known_end)) return false;
        break;
      case kBytes: {
        size_t len;
        if (!ReadLength(q, known_end, &len)) return false;
        if (fp->message && !fp->sub->fast_encode) {
          const FieldDescriptor* f = fp->field;
          if (fp->repeated && element >= r->FieldSize(m, f)) return false;
          const Message& sub = fp->repeated
                                   ? r->GetRepeatedMessage(m, f, element)
                                   : r->GetMessage(m, f);
          char* v_begin = b + (q - b);
          if (!PutInOrder(*fp->sub, sub, gen, v_begin, v_begin + len)) {
            return false;
          }
        }
        q += len;
        break;
      }
      default:
        return false;
    }
    if (!p.reorder || !fp->in_oneof) continue;
    char* const end = b + (q - b);
    if (block == nullptr) {
      block = start;
    } else {
      SwapParts(block, block_end, start);
      block += start - block_end;
    }
    block_end = end;
  }
  if (block != nullptr) SwapParts(block, block_end, known_end);
  return true;
}

inline bool ReadNumber(const FieldPlan& fp, const char*& b, const char* e,
                       uint64_t* out) {
  switch (fp.wire) {
    case kFixed32:
      return ReadFixed(b, e, 4, out);
    case kFixed64:
      return ReadFixed(b, e, 8, out);
    default:
      return ReadVarint(b, e, out);
  }
}

void StoreNumber(const FieldPlan& fp, const Reflection* r, Message* m,
                 uint64_t bits) {
  const FieldDescriptor* f = fp.field;
  const bool rep = fp.repeated;
  switch (fp.type) {
    case FieldDescriptor::TYPE_INT32:
    case FieldDescriptor::TYPE_SFIXED32: {
      auto v = static_cast<int32_t>(bits);
      rep ? r->AddInt32(m, f, v) : r->SetInt32(m, f, v);
      break;
    }
    case FieldDescriptor::TYPE_SINT32: {
      auto u = static_cast<uint32_t>(bits);
      auto v = static_cast<int32_t>((u >> 1) ^ (~(u & 1) + 1));
      rep ? r->AddInt32(m, f, v) : r->SetInt32(m, f, v);
      break;
    }
    case FieldDescriptor::TYPE_INT64:
    case FieldDescriptor::TYPE_SFIXED64: {
      auto v = static_cast<int64_t>(bits);
      rep ? r->AddInt64(m, f, v) : r->SetInt64(m, f, v);
      break;
    }
    case FieldDescriptor::TYPE_SINT64: {
      auto v = static_cast<int64_t>((bits >> 1) ^ (~(bits & 1) + 1));
      rep ? r->AddInt64(m, f, v) : r->SetInt64(m, f, v);
      break;
    }
    case FieldDescriptor::TYPE_UINT32:
    case FieldDescriptor::TYPE_FIXED32: {
      auto v = static_cast<uint32_t>(bits);
      rep ? r->AddUInt32(m, f, v) : r->SetUInt32(m, f, v);
      break;
    }
    case FieldDescriptor::TYPE_UINT64:
    case FieldDescriptor::TYPE_FIXED64:
      rep ? r->AddUInt64(m, f, bits) : r->SetUInt64(m, f, bits);
      break;
    case FieldDescriptor::TYPE_BOOL:
      rep ? r->AddBool(m, f, bits != 0) : r->SetBool(m, f, bits != 0);
      break;
    case FieldDescriptor::TYPE_ENUM: {
      auto v = static_cast<int>(static_cast<int32_t>(bits));
      rep ? r->AddEnumValue(m, f, v) : r->SetEnumValue(m, f, v);
      break;
    }
    case FieldDescriptor::TYPE_FLOAT: {
      auto v = BitCast<float>(static_cast<uint32_t>(bits));
      rep ? r->AddFloat(m, f, v) : r->SetFloat(m, f, v);
      break;
    }
    case FieldDescriptor::TYPE_DOUBLE: {
      auto v = BitCast<double>(bits);
      rep ? r->AddDouble(m, f, v) : r->SetDouble(m, f, v);
      break;
    }
    default:
      break;
  }
}

Error SkipWireType(int wire) {
  return Errorf("proto: can't skip unknown wire type {}", wire);
}

Error ReadGroup(const char*& b, const char* e, UnknownFieldSet* set, int depth);

// Reads the value of a field kept as unknown (wire type 0, 1, 2, 3 or 5)
// into *set under number n, or skips it when set is null.
Error ReadUnknownValue(int wire, int n, const char*& b, const char* e,
                       UnknownFieldSet* set, int depth) {
  uint64_t v;
  switch (wire) {
    case kVarint:
      if (!ReadVarint(b, e, &v)) return ErrUnexpectedEOF();
      if (set) set->AddVarint(n, v);
      return nullptr;
    case kFixed64:
      if (!ReadFixed(b, e, 8, &v)) return ErrUnexpectedEOF();
      if (set) set->AddFixed64(n, v);
      return nullptr;
    case kFixed32:
      if (!ReadFixed(b, e, 4, &v)) return ErrUnexpectedEOF();
      if (set) set->AddFixed32(n, static_cast<uint32_t>(v));
      return nullptr;
    case kBytes: {
      size_t len;
      if (!ReadLength(b, e, &len)) return ErrUnexpectedEOF();
      if (set) set->AddLengthDelimited(n)->assign(b, len);
      b += len;
      return nullptr;
    }
    case kStartGroup: {
      if (depth + 1 > kMaxDepth) return ErrTooDeep;
      UnknownFieldSet inner;
      if (Error err = ReadGroup(b, e, set ? &inner : nullptr, depth + 1)) {
        return err;
      }
      if (set) set->AddGroup(n)->MergeFromAndDestroy(&inner);
      return nullptr;
    }
    default:
      return ErrUnexpectedEOF();
  }
}

// Reads the body of a group up to its end tag, whatever that tag's number.
// Fields go into *set unless it is null. Anything malformed in a group reads
// as truncated input.
Error ReadGroup(const char*& b, const char* e, UnknownFieldSet* set,
                int depth) {
  for (;;) {
    uint64_t x;
    if (!ReadVarint(b, e, &x)) return ErrUnexpectedEOF();
    const uint64_t num = x >> 3;
    const int wire = static_cast<int>(x & 7);
    if (wire == kEndGroup) return nullptr;
    if (set != nullptr && num > kMaxFieldNumber) return ErrFieldNumber;
    if (wire > kFixed32) return ErrUnexpectedEOF();
    if (Error err =
            ReadUnknownValue(wire, static_cast<int>(num), b, e, set, depth)) {
      return err;
    }
  }
}

// The fast step over a field whose one-byte tag `t` stands at `b` with at
// least 8 bytes behind it: the bytes after the tag are loaded together with
// it, so the next position does not wait on the table. A fixed-width field,
// or a varint ending within those bytes, is stepped over (b moved past it:
// kStepped). A bytes field with a one-byte length gives its value's start
// and length in *v and *len, which may run past the input (kShortBytes, b
// unmoved). Anything else is left to the general way (kGeneral, b unmoved).
enum class FastStep { kStepped, kShortBytes, kGeneral };

inline FastStep StepOneByteTag(const char*& b, uint8_t t, const char** v,
                               size_t* len) {
  uint64_t w;
  std::memcpy(&w, b + 1, 8);
  const int wire = t & 7;
  if (wire == kVarint) {
    const uint64_t ends = ~w & 0x8080808080808080ULL;
    if (ends != 0) {
      b += (__builtin_ctzll(ends) >> 3) + 2;
      return FastStep::kStepped;
    }
  } else if (wire == kBytes && (w & 0x80) == 0) {
    *v = b + 2;
    *len = w & 0x7F;
    return FastStep::kShortBytes;
  } else if (wire == kFixed64) {
    b += 9;
    return FastStep::kStepped;
  } else if (wire == kFixed32) {
    b += 5;
    return FastStep::kStepped;
  }
  return FastStep::kGeneral;
}

bool TextsValid(const Plan& p, const char* b, const char* e) {
  const bool check = !p.older.load(std::memory_order_relaxed);
  while (b < e) {
    const auto t = static_cast<uint8_t>(*b);
    if (t < 0x80 && e - b >= 9) {
      const char* v;
      size_t len;
      const FastStep step = StepOneByteTag(b, t, &v, &len);
      if (step == FastStep::kStepped) continue;
      if (step == FastStep::kShortBytes) {
        if (len > static_cast<size_t>(e - v)) return true;
        const uint8_t action = p.tag_action[t];
        if (action == kCheckText) {
          if (check && !ValidUtf8(std::string_view(v, len))) return false;
        } else if (action == kCheckSub) {
          if (!TextsValid(*p.fields[p.tag_field[t]].sub, v, v + len)) {
            return false;
          }
        }
        b = v + len;
        continue;
      }
    }
    const uint8_t action =
        t < 0x80 ? p.tag_action[t] : static_cast<uint8_t>(kOther);
    if (action == kOther) {
      // A tag of two or more bytes, or a group: the general way.
      uint64_t x;
      if (!ReadVarint(b, e, &x)) return true;
      switch (x & 7) {
        case kVarint:
        case kFixed64:
        case kFixed32:
          if (!SkipNumber(x & 7, b, e)) return true;
          break;
        case kBytes: {
          size_t len;
          if (!ReadLength(b, e, &len)) return true;
          const FieldPlan* fp = p.Find(x >> 3);
          if (fp != nullptr && fp->wire == kBytes) {
            if (fp->text) {
              if (check && !ValidUtf8(std::string_view(b, len))) return false;
            } else if (fp->message && fp->sub->may_hold_text &&
                       !TextsValid(*fp->sub, b, b + len)) {
              return false;
            }
          }
          b += len;
          break;
        }
        case kStartGroup:
          if (ReadGroup(b, e, nullptr, 0)) return true;
          break;
        default:
          return true;
      }
      continue;
    }
    ++b;
    // The skip actions equal the wire types they skip.
    if (action == kSkipVarint || action == kSkipFixed64 ||
        action == kSkipFixed32) {
      if (!SkipNumber(action, b, e)) return true;
      continue;
    }
    size_t len;
    if (b < e && static_cast<uint8_t>(*b) < 0x80) {
      len = static_cast<uint8_t>(*b++);
      if (len > static_cast<size_t>(e - b)) return true;
    } else if (!ReadLength(b, e, &len)) {
      return true;
    }
    if (action == kCheckText) {
      if (check && !ValidUtf8(std::string_view(b, len))) return false;
    } else if (action == kCheckSub) {
      if (!TextsValid(*p.fields[p.tag_field[t]].sub, b, b + len)) return false;
    }
    b += len;
  }
  return true;
}

struct DecodeState {
  Error text_err;  // the first invalid text met
  // Whether the record decoded is of a generated type (then so are its
  // sub-records, and their plans hold their reflection).
  bool gen = false;
};

Error DecodeRecord(const Plan& p, Message* m, const char* b, const char* e,
                   int depth, DecodeState& st);

// Decodes one value of a known field whose wire type fits, for a record of
// its generated type, through the generated accessors (see DecodeKnown).
Error DecodeTyped(const Plan& p, const FieldPlan& fp, const FieldAccess& a,
                  Message* m, const char*& b, const char* e, int depth,
                  DecodeState& st) {
  if (fp.message) {
    size_t len;
    if (!ReadLength(b, e, &len)) return ErrUnexpectedEOF();
    if (depth + 1 > kMaxDepth) return ErrTooDeep;
    Message* sub = a.add_sub != nullptr ? a.add_sub(m) : a.mutable_sub(m);
    const char* start = b;
    b += len;
    return DecodeRecord(*fp.sub, sub, start, start + len, depth + 1, st);
  }
  if (fp.wire == kBytes) {
    size_t len;
    if (!ReadLength(b, e, &len)) return ErrUnexpectedEOF();
    std::string_view v(b, len);
    b += len;
    if (fp.text && st.text_err.ok() &&
        !p.older.load(std::memory_order_relaxed) && !ValidUtf8(v)) {
      st.text_err = BadText(*m, fp.field->name());
    }
    a.set_bytes(m, v);
    return nullptr;
  }
  uint64_t bits;
  if (!ReadNumber(fp, b, e, &bits)) return ErrUnexpectedEOF();
  a.set_bits(m, bits);
  return nullptr;
}

// Decodes one value of a known field whose wire type fits.
Error DecodeKnown(const Plan& p, const FieldPlan& fp, int wire, Message* m,
                  const char*& b, const char* e, int depth, DecodeState& st) {
  if (st.gen && fp.access != nullptr) {
    return DecodeTyped(p, fp, *fp.access, m, b, e, depth, st);
  }
  const Reflection* r = ReflectionOf(p, *m, st.gen);
  const FieldDescriptor* f = fp.field;
  if (wire == kBytes && fp.packable) {
    size_t len;
    if (!ReadLength(b, e, &len)) return ErrUnexpectedEOF();
    const char* end = b + len;
    while (b < end) {
      uint64_t bits;
      if (!ReadNumber(fp, b, end, &bits)) return ErrUnexpectedEOF();
      StoreNumber(fp, r, m, bits);
    }
    return nullptr;
  }
  if (fp.message) {
    size_t len;
    if (!ReadLength(b, e, &len)) return ErrUnexpectedEOF();
    if (depth + 1 > kMaxDepth) return ErrTooDeep;
    Message* sub;
    if (fp.repeated) {
      sub = r->AddMessage(m, f);
    } else if (fp.in_oneof) {
      // A member read again is a new record, never merged into the one
      // before, whichever member that was.
      r->ClearOneof(m, f->real_containing_oneof());
      sub = r->MutableMessage(m, f);
    } else {
      sub = r->MutableMessage(m, f);
    }
    const char* start = b;
    b += len;
    return DecodeRecord(*fp.sub, sub, start, start + len, depth + 1, st);
  }
  if (wire == kBytes) {
    size_t len;
    if (!ReadLength(b, e, &len)) return ErrUnexpectedEOF();
    std::string_view v(b, len);
    b += len;
    if (fp.text && st.text_err.ok() &&
        !p.older.load(std::memory_order_relaxed) && !ValidUtf8(v)) {
      st.text_err = BadText(*m, f->name());
    }
    if (fp.repeated) {
      r->AddString(m, f, std::string(v));
    } else {
      r->SetString(m, f, std::string(v));
    }
    return nullptr;
  }
  uint64_t bits;
  if (!ReadNumber(fp, b, e, &bits)) return ErrUnexpectedEOF();
  StoreNumber(fp, r, m, bits);
  return nullptr;
}

Error DecodeRecord(const Plan& p, Message* m, const char* b, const char* e,
                   int depth, DecodeState& st) {
  const bool keep_unknown = !p.older.load(std::memory_order_relaxed);
  while (b < e) {
    uint64_t x;
    if (!ReadVarint(b, e, &x)) return ErrUnexpectedEOF();
    const uint64_t num = x >> 3;
    const int wire = static_cast<int>(x & 7);
    const FieldPlan* fp = p.Find(num);
    if (fp != nullptr &&
        (wire == fp->wire || (fp->packable && wire == kBytes))) {
      if (Error err = DecodeKnown(p, *fp, wire, m, b, e, depth, st)) {
        return err;
      }
      continue;
    }
    // An unknown number, or a known one with a foreign wire type: kept as
    // it came (older records drop it).
    if (wire == kEndGroup || wire > kFixed32) return SkipWireType(wire);
    if (keep_unknown && num > kMaxFieldNumber) return ErrFieldNumber;
    UnknownFieldSet* u =
        keep_unknown ? ReflectionOf(p, *m, st.gen)->MutableUnknownFields(m)
                     : nullptr;
    if (Error err =
            ReadUnknownValue(wire, static_cast<int>(num), b, e, u, depth)) {
      return err;
    }
  }
  return nullptr;
}

Error DecodeExact(std::string_view data, Message* m) {
  DecodeState st;
  const Plan* p = PlanOf(*m, &st.gen);
  if (Error err =
          DecodeRecord(*p, m, data.data(), data.data() + data.size(), 0, st)) {
    return err;
  }
  return st.text_err;
}

// After a generated parse, for the few trees where it can differ: false
// when a record of the older form kept unknown fields, or a text that the
// generated parser does not check is not UTF-8. Elsewhere the generated
// parser keeps unknown fields exactly as the exact path does (whatever it
// would handle differently makes it fail) and refuses the texts that the
// exact path refuses.
bool Clean(const Plan& p, const Message& m, bool gen) {
  const Reflection* r = ReflectionOf(p, m, gen);
  const bool older = p.older.load(std::memory_order_relaxed);
  if (older && !r->GetUnknownFields(m).empty()) return false;
  std::string scratch;
  for (const FieldPlan* fp : p.clean_walk) {
    const FieldDescriptor* f = fp->field;
    if (fp->text) {
      if (!fp->unchecked || older) continue;
      if (fp->repeated) {
        const int n = r->FieldSize(m, f);
        for (int i = 0; i < n; ++i) {
          if (!ValidUtf8(r->GetRepeatedStringReference(m, f, i, &scratch))) {
            return false;
          }
        }
      } else if (!ValidUtf8(r->GetStringReference(m, f, &scratch))) {
        return false;
      }
      continue;
    }
    const Plan& sub = *fp->sub;
    if (!sub.unchecked_text &&
        !sub.reaches_older.load(std::memory_order_relaxed)) {
      continue;
    }
    if (fp->repeated) {
      const int n = r->FieldSize(m, f);
      for (int i = 0; i < n; ++i) {
        if (!Clean(sub, r->GetRepeatedMessage(m, f, i), gen)) return false;
      }
    } else if (r->HasField(m, f) && !Clean(sub, r->GetMessage(m, f), gen)) {
      return false;
    }
  }
  return true;
}

// Whether input may go to the generated parser: every tag and varint, in
// this record and in every sub-record, is one that this system reads the
// same way. The generated parser reads a five-byte tag modulo 2^32 and a
// ten-byte varint whatever its last byte; such input, and anything the walk
// does not follow (groups), goes the exact way. So does a oneof that gets a
// sub-record member twice in one record, which the generated parser would
// merge.
bool WireFitsGenerated(const Plan& p, const char* b, const char* e, int depth);

// Whether a sub-record member of a oneof is the first one of its oneof in
// the record; *seen keeps one bit per oneof.
inline bool FirstOfOneof(const FieldPlan& fp, uint64_t* seen) {
  const uint64_t bit = uint64_t{1} << fp.oneof_index;
  if (*seen & bit) return false;
  *seen |= bit;
  return true;
}

// The value of a field whose tag the walk has read.
inline bool FitsValue(uint8_t action, const FieldPlan* fp, const char*& b,
                      const char* e, int depth, uint64_t* seen) {
  switch (action) {
    case kSkipVarint:
    case kSkipFixed64:
    case kSkipFixed32:
      return SkipNumber(action, b, e);  // they equal the wire types
    case kOther:
      return false;
    default:
      break;
  }
  size_t len;
  if (!ReadLength(b, e, &len)) return false;
  const char* end = b + len;
  if (action == kOneofSub && !FirstOfOneof(*fp, seen)) return false;
  if (action == kCheckSub || action == kOneofSub) {
    if (depth + 1 > kMaxDepth ||
        !WireFitsGenerated(*fp->sub, b, end, depth + 1)) {
      return false;
    }
  } else if (action == kPackedVarints) {
    for (const char* q = b; q < end;) {
      if (!SkipVarint(q, end)) return false;
    }
  }
  b = end;
  return true;
}

bool WireFitsGenerated(const Plan& p, const char* b, const char* e, int depth) {
  uint64_t seen = 0;
  // A record of the older form drops what generated parsing would keep as
  // unknown fields: such input goes the exact way.
  const bool older = p.older.load(std::memory_order_relaxed);
  while (b < e) {
    const auto t = static_cast<uint8_t>(*b);
    if (older && (t >= 0x80 || !p.wire_known[t])) return false;
    if (t < 0x80 && e - b >= 9) {
      // The common case, a one-byte tag with room behind it.
      const char* v;
      size_t len;
      const FastStep step = StepOneByteTag(b, t, &v, &len);
      if (step == FastStep::kStepped) continue;
      if (step == FastStep::kShortBytes) {
        if (len > static_cast<size_t>(e - v)) return false;
        const uint8_t action = p.wire_action[t];
        if (action == kCheckSub || action == kOneofSub) {
          const FieldPlan& fp = p.fields[p.wire_field[t]];
          if ((action == kOneofSub && !FirstOfOneof(fp, &seen)) ||
              depth + 1 > kMaxDepth ||
              !WireFitsGenerated(*fp.sub, v, v + len, depth + 1)) {
            return false;
          }
        } else if (action == kPackedVarints) {
          for (const char* q = v; q < v + len;) {
            if (!SkipVarint(q, v + len)) return false;
          }
        }
        b = v + len;
        continue;
      }
    }
    const FieldPlan* fp = nullptr;
    uint8_t action;
    if (t < 0x80) {
      ++b;
      action = p.wire_action[t];
      if (action == kCheckSub || action == kOneofSub ||
          action == kPackedVarints) {
        fp = &p.fields[p.wire_field[t]];
      }
    } else {
      uint64_t x;
      if (!ReadVarint(b, e, &x) || x > 0xFFFFFFFFULL) return false;
      const int wire = static_cast<int>(x & 7);
      action = kOther;
      if (wire == kVarint || wire == kFixed64 || wire == kFixed32) {
        action = static_cast<uint8_t>(wire);
      } else if (wire == kBytes) {
        action = kSkipBytes;
        fp = p.Find(x >> 3);
        if (fp != nullptr && fp->message) {
          action = fp->in_oneof ? kOneofSub : kCheckSub;
        } else if (fp != nullptr && fp->packable && fp->wire == kVarint) {
          action = kPackedVarints;
        }
      }
    }
    if (!FitsValue(action, fp, b, e, depth, &seen)) return false;
  }
  return true;
}

}  // namespace

Result<std::string> EncodeSlow(const Message& m) {
  std::string out;
  Error err = EncodeInto(m, &out, false);
  return {std::move(out), err};
}

Error DecodeSlow(std::string_view data, Message* m) {
  m->Clear();
  return DecodeExact(data, m);
}

}  // namespace internal

using namespace internal;  // NOLINT: the implementation's own parts

Result<std::string> Encode(const Message* m) {
  if (m == nullptr) return {"", ErrMarshalNil};
  std::string out;
  Error err = EncodeInto(*m, &out, true);
  return {std::move(out), err};
}

Error EncodeAppend(const Message& m, std::string* out) {
  return EncodeInto(m, out, true);
}

size_t Size(const Message* m) {
  // Field order does not change the length, so the generated sizer is exact
  // for every record; it also fills the cached sizes that encoding reads.
  return m == nullptr ? 0 : m->ByteSizeLong();
}

Error Decode(std::string_view data, Message* m) {
  if (m == nullptr) return ErrUnmarshalNil;
  bool gen;
  const Plan* p = PlanOf(*m, &gen);
  // planned_decode covers every record that fast_decode does, and records
  // with oneofs besides, which the walk checks.
  if (p->planned_decode && data.size() <= static_cast<size_t>(INT_MAX) &&
      WireFitsGenerated(*p, data.data(), data.data() + data.size(), 0)) {
    // The walk kept unknown fields away from records of the older form;
    // only a value outside a closed enum still becomes one.
    if (m->ParsePartialFromArray(data.data(), static_cast<int>(data.size())) &&
        ((!p->unchecked_text &&
          !(p->closed_enum &&
            p->reaches_older.load(std::memory_order_relaxed))) ||
         Clean(*p, *m, gen))) {
      return nullptr;
    }
  }
  m->Clear();
  return DecodeExact(data, m);
}

Error DecodeMerge(std::string_view data, Message* m) {
  if (m == nullptr) return ErrUnmarshalNil;
  return DecodeExact(data, m);
}

}  // namespace quarnel::codec
