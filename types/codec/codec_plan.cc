/*
 * Works out once per record type how its records are laid out and which faster ways of encoding
 * and decoding may serve it, and keeps the result for the life of the process. GetPlan and PlanOf
 * look in a small per-thread cache and go to the locked registry on a miss, where BuildLocked
 * plans the type together with all it reaches. The build runs in a fixed order: fields, links to
 * sub-record plans, typed accessors, flags folded over the reachable types, then tag tables and
 * text walks, each resting on the ones before. Afterwards SetOlderForm changes just the atomic
 * flags of a plan, so cached pointers stay good.
 */
#include "types/codec/codec_plan.h"

#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <typeinfo>

#include "base/mutex.h"
#include "blockchain.pb.h"
#include "transaction.pb.h"
#include "types/codec/codec.h"
#include "types/codec/registry.h"

namespace quarnel::codec {
namespace internal {
namespace {

using google::protobuf::OneofDescriptor;
using google::protobuf::UnknownField;
using google::protobuf::internal::WireFormatLite;

// Shared by all threads under mu. The names in older_files are kept as well as the marks on the
// plans, so that a type first planned after SetOlderForm still gets its mark in NewPlan.
struct PlanRegistry {
  Mutex mu;
  std::unordered_map<const Descriptor*, Plan*> plans QUARNEL_GUARDED_BY(mu);
  std::set<std::string, std::less<>> older_files QUARNEL_GUARDED_BY(mu);
};

// Allocated once and never freed, so plans held in thread caches outlast static destruction at
// exit.
PlanRegistry& Plans() {
  static PlanRegistry* r = new PlanRegistry;
  return *r;
}

// Writes seven bits at a time, lowest first; the cast drops the bits above the byte, and 0x80 says
// that more follow. 300 gives 0xAC, then 300 >> 7 = 2 gives 0x02.
void AppendVarint(uint64_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// Field 1 with wire type 2 gives the single byte 0x0A; field 16 gives 130, which takes two bytes,
// 0x82 0x01.
std::string Tag(int number, int wire) {
  std::string t;
  AppendVarint((static_cast<uint64_t>(number) << 3) | wire, &t);
  return t;
}

// What a record allows on its own, before its sub-records are considered.
struct LocalTraits {
  // The four ok flags start true and are ANDed over the reachable types, while the three below
  // them start false and are ORed. BuildLocked also fills this struct by position, so the order of
  // the members matters.
  bool encode_ok = true;
  bool decode_ok = true;
  // Generated code serves the record up to oneof handling: no map or group
  // (and, for decoding, few enough oneofs for the walk to track).
  bool encode_plan_ok = true;
  bool decode_plan_ok = true;
  bool text = false;
  bool unchecked_text = false;
  bool closed_enum = false;
};

FieldPlan MakeFieldPlan(const FieldDescriptor* f) {
  FieldPlan fp;
  fp.field = f;
  fp.number = f->number();
  fp.type = f->type();
  // This is the wire type of one element, even for a packed list; the packed form has a tag of its
  // own below. A repeated int32 with number 4 gets tag 0x20 and packed_tag 0x22.
  fp.wire = static_cast<int>(WireFormatLite::WireTypeForFieldType(
      static_cast<WireFormatLite::FieldType>(f->type())));
  fp.repeated = f->is_repeated();
  fp.packable = f->is_packable();
  fp.packed = f->is_packed();
  fp.text = f->type() == FieldDescriptor::TYPE_STRING;
  fp.unchecked = fp.text && f->file()->syntax() !=
                                google::protobuf::FileDescriptor::SYNTAX_PROTO3;
  fp.message = f->type() == FieldDescriptor::TYPE_MESSAGE;
  // real_containing_oneof leaves out the synthetic oneof that protobuf makes for a proto3 optional
  // field, so such a field counts as plain and keeps its place by number.
  fp.in_oneof = f->real_containing_oneof() != nullptr;
  if (fp.in_oneof) fp.oneof_index = f->real_containing_oneof()->index();
  fp.tag = Tag(fp.number, fp.wire);
  if (fp.packable) fp.packed_tag = Tag(fp.number, kBytes);
  fp.member_name = CamelCase(f->name());
  return fp;
}

// Fills in what the type's own descriptor tells. The sub pointers stay unset, because a sub-record
// type may have no plan yet or may be this very type; BuildLocked links them later.
Plan* NewPlan(const Descriptor* d, const PlanRegistry& r, LocalTraits* traits)
    QUARNEL_REQUIRES(r.mu) {
  Plan* p = new Plan;
  p->desc = d;
  // A type from another pool gets no refl, which SetFieldAccess and PlanOf take to mean that it
  // has no generated class.
  if (d->file()->pool() == google::protobuf::DescriptorPool::generated_pool()) {
    const Message* proto =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
    if (proto != nullptr) p->refl = proto->GetReflection();
  }
  p->older.store(r.older_files.count(d->file()->name()) > 0,
                 std::memory_order_relaxed);
  std::vector<const FieldDescriptor*> plain, members;
  int max_plain = 0;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Proto2 groups do not occur in this system's schemas and are not
    // carried; such a field reads as unknown.
    if (f->type() == FieldDescriptor::TYPE_GROUP) {
      // Leaving the loop here keeps the group out of fields, declared and the number tables. The
      // cleared flags spread to each type that reaches this one, so none of them uses generated
      // code.
      traits->encode_ok = traits->decode_ok = false;
      traits->encode_plan_ok = traits->decode_plan_ok = false;
      continue;
    }
    // Unlike a group, a map field goes on to get a FieldPlan; it just closes the ways that rest on
    // generated code.
    if (f->is_map()) {
      traits->encode_ok = traits->decode_ok = false;
      traits->encode_plan_ok = traits->decode_plan_ok = false;
    }
    if (f->type() == FieldDescriptor::TYPE_ENUM &&
        d->file()->syntax() !=
            google::protobuf::FileDescriptor::SYNTAX_PROTO3) {
      traits->closed_enum = true;
    }
    if (f->type() == FieldDescriptor::TYPE_STRING) {
      traits->text = true;
      if (d->file()->syntax() !=
          google::protobuf::FileDescriptor::SYNTAX_PROTO3) {
        traits->unchecked_text = true;
      }
    }
    if (f->real_containing_oneof() != nullptr) {
      members.push_back(f);
      // Generated parsing merges a sub-record member that comes twice, where the system replaces
      // it. A type with a oneof therefore loses direct generated decoding but may keep the planned
      // one, which looks at the input first.
      traits->decode_ok = false;
    } else {
      plain.push_back(f);
      max_plain = std::max(max_plain, f->number());
    }
  }
  // Generated code writes all fields by ascending number, the system writes the oneof member last.
  // With plain fields 1 and 10 and member 5, generated code gives 1, 5, 10 and the system wants 1,
  // 10, 5, so the bytes need a move. A member numbered above all plain fields needs none.
  for (const FieldDescriptor* f : members) {
    if (f->number() < max_plain) {
      traits->encode_ok = false;
      p->reorder = true;
    }
    // The input walk keeps one bit per oneof.
    if (f->real_containing_oneof()->index() >= 64) {
      traits->decode_plan_ok = false;
    }
  }
  auto by_number = [](const FieldDescriptor* a, const FieldDescriptor* b) {
    return a->number() < b->number();
  };
  // Sorting the two groups apart and joining them, plain fields first, makes the order of fields
  // the encoding order, on which the text walks and the typed record check rely.
  std::sort(plain.begin(), plain.end(), by_number);
  std::sort(members.begin(), members.end(), by_number);
  p->fields.reserve(plain.size() + members.size());
  for (const FieldDescriptor* f : plain) p->fields.push_back(MakeFieldPlan(f));
  for (const FieldDescriptor* f : members) {
    p->fields.push_back(MakeFieldPlan(f));
  }
  // The input walk's tables index fields by one byte.
  if (p->fields.size() > 256) traits->decode_plan_ok = false;
  int max_number = 0;
  for (const FieldPlan& fp : p->fields) {
    max_number = std::max(max_number, fp.number);
  }
  // Small numbers are looked up by direct index, with -1 for no field. With a highest number of
  // 300 the table has 256 slots, 0 to 255, and 300 goes to sparse; with 12 it has 13 slots, and
  // with no fields just slot 0.
  p->dense.assign(std::min(max_number, 255) + 1, -1);
  for (size_t i = 0; i < p->fields.size(); ++i) {
    int n = p->fields[i].number;
    if (n < static_cast<int>(p->dense.size())) {
      p->dense[n] = static_cast<int>(i);
    } else {
      p->sparse.emplace(n, static_cast<int>(i));
    }
  }
  // Lists the fields in the schema's own order. It holds pointers into fields, as the text walks
  // do later, so fields must not grow or be sorted again from here on.
  for (int i = 0; i < d->field_count(); ++i) {
    for (const FieldPlan& fp : p->fields) {
      if (fp.field == d->field(i)) p->declared.push_back(&fp);
    }
  }
  return p;
}

// Checks of the texts of the busiest records through their generated
// accessors, much cheaper than reflection or a walk over their bytes. A
// check is used only while it covers exactly the texts that the record
// reaches (verified when the plan is built), so a schema change cannot make
// it miss one.
struct TypedTextCheck {
  const Descriptor* (*descriptor)();
  // Schema names of the fields that reach texts, in encoding order: the
  // record's own single texts, and sub-record fields whose type has a
  // typed check of its own (which the check repeats).
  std::vector<std::string> texts;
  // Answers yes or no and stops at the first invalid text, so it cannot tell which field was at
  // fault.
  bool (*check)(const Message& m);
};

bool TransactionTextsValid(const ::types::Transaction& tx) {
  return ValidUtf8(tx.to());
}

// Block names just txs. If its signature or a new field came to reach a text, text_walk would grow
// longer than this list and the check would no longer be used.
const std::vector<TypedTextCheck>& TypedTextChecks() {
  static const auto* checks = new std::vector<TypedTextCheck>{
      {&::types::Transaction::descriptor,
       {"to"},
       [](const Message& m) {
         return TransactionTextsValid(
             static_cast<const ::types::Transaction&>(m));
       }},
      {&::types::Transactions::descriptor,
       {"txs"},
       [](const Message& m) {
         for (const auto& tx :
              static_cast<const ::types::Transactions&>(m).txs()) {
           if (!TransactionTextsValid(tx)) return false;
         }
         return true;
       }},
      {&::types::Block::descriptor,
       {"txs"},
       [](const Message& m) {
         for (const auto& tx : static_cast<const ::types::Block&>(m).txs()) {
           if (!TransactionTextsValid(tx)) return false;
         }
         return true;
       }},
  };
  return *checks;
}

// Whether p got a typed check.
bool SetTypedTextCheck(Plan* p) {
  // Compares the table entry with text_walk name by name, so text_walk must be filled first. A
  // repeated text never passes, and a sub-record passes once its own type has a typed check.
  for (const TypedTextCheck& c : TypedTextChecks()) {
    if (c.descriptor() != p->desc) continue;
    bool covers = p->text_walk.size() == c.texts.size();
    for (size_t i = 0; covers && i < c.texts.size(); ++i) {
      const FieldPlan* fp = p->text_walk[i];
      covers = fp->field->name() == c.texts[i] &&
               ((fp->text && !fp->repeated) ||
                (fp->message && fp->sub->typed_text_check != nullptr));
    }
    if (covers) p->typed_text_check = c.check;
  }
  return p->typed_text_check != nullptr;
}

// Generated accessors of the busiest records' fields, for the exact paths.
// An entry is used only where the field has the name, type and label that
// the entry was written for (checked when the plan is built), so a schema
// change cannot make it read the wrong field.
struct TypedField {
  const Descriptor* (*descriptor)();
  const char* name;
  FieldDescriptor::Type type;
  bool repeated;
  FieldAccess access;
};

// The initializers fill FieldAccess by position: number get and set, bytes get and set, sub-record
// get and mutable, then list size, element and add. A change to that struct must be carried into
// all four macros. The cast to T keeps the low bits, so 64 one bits set an int32_t field to -1.
#define QUARNEL_NUMBER_FIELD(R, f, T, kind)                                    \
  TypedField {                                                                 \
    &R::descriptor, #f, FieldDescriptor::kind, false, {                        \
      [](const Message& m) { return WireBits(static_cast<const R&>(m).f()); }, \
          [](Message* m, uint64_t bits) {                                      \
            static_cast<R*>(m)->set_##f(static_cast<T>(bits));                 \
          },                                                                   \
          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr        \
    }                                                                          \
  }
// Bytes are set through mutable_f()->assign: set_f(data, size) copies
// through a temporary string first.
#define QUARNEL_BYTES_FIELD(R, f, kind)                                    \
  TypedField {                                                             \
    &R::descriptor, #f, FieldDescriptor::kind, false, {                    \
      nullptr, nullptr,                                                    \
          [](const Message& m) -> const std::string& {                     \
            return static_cast<const R&>(m).f();                           \
          },                                                               \
          [](Message* m, std::string_view v) {                             \
            static_cast<R*>(m)->mutable_##f()->assign(v.data(), v.size()); \
          },                                                               \
          nullptr, nullptr, nullptr, nullptr, nullptr                      \
    }                                                                      \
  }
// The getter gives null for an absent sub-record; f() alone would return the default instance and
// hide the difference.
#define QUARNEL_SUB_FIELD(R, f)                                 \
  TypedField {                                                  \
    &R::descriptor, #f, FieldDescriptor::TYPE_MESSAGE, false, { \
      nullptr, nullptr, nullptr, nullptr,                       \
          [](const Message& m) -> const Message* {              \
            const auto& r = static_cast<const R&>(m);           \
            return r.has_##f() ? &r.f() : nullptr;              \
          },                                                    \
          [](Message* m) -> Message* {                          \
            return static_cast<R*>(m)->mutable_##f();           \
          },                                                    \
          nullptr, nullptr, nullptr                             \
    }                                                           \
  }
#define QUARNEL_SUB_LIST_FIELD(R, f)                                           \
  TypedField {                                                                 \
    &R::descriptor, #f, FieldDescriptor::TYPE_MESSAGE, true, {                 \
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,                    \
          [](const Message& m) {                                               \
            return static_cast<const R&>(m).f##_size();                        \
          },                                                                   \
          [](const Message& m, int i) -> const Message& {                      \
            return static_cast<const R&>(m).f(i);                              \
          },                                                                   \
          [](Message* m) -> Message* { return static_cast<R*>(m)->add_##f(); } \
    }                                                                          \
  }

const std::vector<TypedField>& TypedFields() {
  using ::types::Block;
  using ::types::Signature;
  using ::types::Transaction;
  using ::types::Transactions;
  // Entries are matched by name, so their order is free. A field left out keeps its access unset,
  // and that also keeps SetTypedRecord from choosing typed code for the whole record.
  static const auto* fields = new std::vector<TypedField>{
      QUARNEL_BYTES_FIELD(Transaction, execer, TYPE_BYTES),
      QUARNEL_BYTES_FIELD(Transaction, payload, TYPE_BYTES),
      QUARNEL_SUB_FIELD(Transaction, signature),
      QUARNEL_NUMBER_FIELD(Transaction, fee, int64_t, TYPE_INT64),
      QUARNEL_NUMBER_FIELD(Transaction, expire, int64_t, TYPE_INT64),
      QUARNEL_NUMBER_FIELD(Transaction, nonce, int64_t, TYPE_INT64),
      QUARNEL_BYTES_FIELD(Transaction, to, TYPE_STRING),
      QUARNEL_NUMBER_FIELD(Transaction, groupcount, int32_t, TYPE_INT32),
      QUARNEL_BYTES_FIELD(Transaction, header, TYPE_BYTES),
      QUARNEL_BYTES_FIELD(Transaction, next, TYPE_BYTES),
      QUARNEL_NUMBER_FIELD(Signature, ty, int32_t, TYPE_INT32),
      QUARNEL_BYTES_FIELD(Signature, pubkey, TYPE_BYTES),
      QUARNEL_BYTES_FIELD(Signature, signature, TYPE_BYTES),
      QUARNEL_SUB_LIST_FIELD(Transactions, txs),
      QUARNEL_NUMBER_FIELD(Block, version, int64_t, TYPE_INT64),
      QUARNEL_BYTES_FIELD(Block, parenthash, TYPE_BYTES),
      QUARNEL_BYTES_FIELD(Block, txhash, TYPE_BYTES),
      QUARNEL_BYTES_FIELD(Block, statehash, TYPE_BYTES),
      QUARNEL_NUMBER_FIELD(Block, height, int64_t, TYPE_INT64),
      QUARNEL_NUMBER_FIELD(Block, blocktime, int64_t, TYPE_INT64),
      QUARNEL_NUMBER_FIELD(Block, difficulty, uint32_t, TYPE_UINT32),
      QUARNEL_BYTES_FIELD(Block, mainhash, TYPE_BYTES),
      QUARNEL_NUMBER_FIELD(Block, mainheight, int64_t, TYPE_INT64),
      QUARNEL_SUB_FIELD(Block, signature),
      QUARNEL_SUB_LIST_FIELD(Block, txs),
  };
  return *fields;
}

#undef QUARNEL_NUMBER_FIELD
#undef QUARNEL_BYTES_FIELD
#undef QUARNEL_SUB_FIELD
#undef QUARNEL_SUB_LIST_FIELD

// Schema names are lower case in C++ accessors: "groupCount" is
// groupcount().
bool SameName(std::string_view schema, std::string_view accessor) {
  // Lowers the schema side only: "parentHash" matches "parenthash", but an accessor name written
  // with a capital would match nothing. Underscores are compared as they are.
  if (schema.size() != accessor.size()) return false;
  for (size_t i = 0; i < schema.size(); ++i) {
    char c = schema[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != accessor[i]) return false;
  }
  return true;
}

// The accessors cast to the generated class, so a type without one is passed over. The pointers
// kept in the plan go into a table that is never freed.
void SetFieldAccess(Plan* p) {
  if (p->refl == nullptr) return;
  for (const TypedField& t : TypedFields()) {
    if (t.descriptor() != p->desc) continue;
    for (FieldPlan& fp : p->fields) {
      if (SameName(fp.field->name(), t.name) && fp.type == t.type &&
          fp.repeated == t.repeated && !fp.in_oneof) {
        fp.access = &t.access;
      }
    }
  }
}

// The fields, in encoding order, that the typed code of each busy record
// type writes (see Plan::typed).
struct TypedRecordFields {
  const Descriptor* (*descriptor)();
  TypedRecord kind;
  std::vector<std::string_view> fields;
};

// Each list must follow the encoding order, not the order in the schema file. When a record gains,
// loses or renumbers fields so that the lists differ, it falls back to having no typed code.
const std::vector<TypedRecordFields>& TypedRecords() {
  static const auto* records = new std::vector<TypedRecordFields>{
      {&::types::Transaction::descriptor,
       TypedRecord::kTransaction,
       {"execer", "payload", "signature", "fee", "expire", "nonce", "to",
        "groupcount", "header", "next"}},
      {&::types::Signature::descriptor,
       TypedRecord::kSignature,
       {"ty", "pubkey", "signature"}},
      {&::types::Transactions::descriptor, TypedRecord::kTransactions, {"txs"}},
      {&::types::Block::descriptor,
       TypedRecord::kBlock,
       {"version", "parenthash", "txhash", "statehash", "height", "blocktime",
        "txs", "signature", "difficulty", "mainhash", "mainheight"}},
  };
  return *records;
}

// After SetFieldAccess.
void SetTypedRecord(Plan* p) {
  for (const TypedRecordFields& t : TypedRecords()) {
    if (t.descriptor() != p->desc || p->fields.size() != t.fields.size()) {
      continue;
    }
    // One mismatch at any position rejects the record. A field with presence, such as a proto3
    // optional number set to 0, must still be written, and typed code that skips zeros would drop
    // it.
    bool exact = true;
    for (size_t i = 0; exact && i < t.fields.size(); ++i) {
      const FieldPlan& fp = p->fields[i];
      // The typed code takes a zero number or empty bytes for absent.
      exact = fp.access != nullptr && SameName(fp.field->name(), t.fields[i]) &&
              (fp.message || !fp.field->has_presence());
    }
    if (exact) p->typed = t.kind;
  }
}

// Called with the registry locked.
void UpdateReachesOlder(Plan* p) {
  // Walks p and all it reaches; seen ends the walk on types that contain themselves. It needs the
  // sub links in place. It stays apart from the fold in BuildLocked because the older marks can
  // change after a plan is built.
  std::vector<const Plan*> stack{p};
  std::set<const Plan*> seen{p};
  bool older = false;
  bool checked_text = false;
  // Both results can only turn from false to true, so the walk may stop once both are set.
  while (!stack.empty() && !(older && checked_text)) {
    const Plan* q = stack.back();
    stack.pop_back();
    const bool q_older = q->older.load(std::memory_order_relaxed);
    older |= q_older;
    for (const FieldPlan& fp : q->fields) {
      if (fp.text && !q_older) checked_text = true;
      if (fp.message && seen.insert(fp.sub).second) stack.push_back(fp.sub);
    }
  }
  // Threads that hold a cached plan read these flags without the lock, hence atomics. Relaxed
  // order is enough for the flag itself and promises nothing about when another thread sees the
  // change.
  p->reaches_older.store(older, std::memory_order_relaxed);
  p->checked_text.store(checked_text, std::memory_order_relaxed);
}

// Builds the plans of every type reachable from root that has none yet.
// Called with the registry locked.
Plan* BuildLocked(PlanRegistry& r, const Descriptor* root)
    QUARNEL_REQUIRES(r.mu) {
  std::vector<const Descriptor*> todo{root};
  std::vector<Plan*> fresh;
  std::unordered_map<const Plan*, LocalTraits> traits;
  while (!todo.empty()) {
    const Descriptor* d = todo.back();
    todo.pop_back();
    // A type may be queued several times before its turn comes. One planned in an earlier round
    // needs no descent, since that round also planned all that it reaches.
    if (r.plans.count(d)) continue;
    LocalTraits t;
    Plan* p = NewPlan(d, r, &t);
    // Registering the plan before its sub-records are looked at is what ends the loop for
    // recursive types.
    r.plans.emplace(d, p);
    fresh.push_back(p);
    traits.emplace(p, t);
    for (const FieldPlan& fp : p->fields) {
      if (fp.message) todo.push_back(fp.field->message_type());
    }
  }
  // Links are set once all plans exist, since two types may contain each other. The lookup cannot
  // miss, as each message type met above was queued.
  for (Plan* p : fresh) {
    for (FieldPlan& fp : p->fields) {
      if (fp.message) fp.sub = r.plans.at(fp.field->message_type());
    }
    SetFieldAccess(p);
    SetTypedRecord(p);
  }
  // A plan built earlier has its flags final; its traits are its flags.
  auto local = [&](const Plan* p) {
    // A fresh plan is read through its local traits, because its own flags are written one plan at
    // a time in the loop below and may not be set yet.
    auto it = traits.find(p);
    if (it != traits.end()) return it->second;
    return LocalTraits{p->fast_encode,    p->fast_decode,   p->planned_encode,
                       p->planned_decode, p->may_hold_text, p->unchecked_text,
                       p->closed_enum};
  };
  for (Plan* p : fresh) {
    // Each fresh plan walks its whole reach anew; passing results up from sub-records would go
    // wrong where types form a cycle. If A reaches B and B has a map, B's false encode_ok makes
    // A's false too.
    LocalTraits all;
    std::vector<const Plan*> stack{p};
    std::set<const Plan*> seen{p};
    while (!stack.empty()) {
      const Plan* q = stack.back();
      stack.pop_back();
      LocalTraits t = local(q);
      all.encode_ok &= t.encode_ok;
      all.decode_ok &= t.decode_ok;
      all.encode_plan_ok &= t.encode_plan_ok;
      all.decode_plan_ok &= t.decode_plan_ok;
      all.text |= t.text;
      all.unchecked_text |= t.unchecked_text;
      all.closed_enum |= t.closed_enum;
      // An older plan's flags already cover what it reaches.
      if (!traits.count(q)) continue;
      for (const FieldPlan& fp : q->fields) {
        if (fp.message && seen.insert(fp.sub).second) stack.push_back(fp.sub);
      }
    }
    p->fast_encode = all.encode_ok;
    p->fast_decode = all.decode_ok;
    p->planned_encode = all.encode_plan_ok;
    p->planned_decode = all.decode_plan_ok;
    p->may_hold_text = all.text;
    p->unchecked_text = all.unchecked_text;
    p->closed_enum = all.closed_enum;
  }
  for (Plan* p : fresh) UpdateReachesOlder(p);
  // The tables cover the tags of one byte: the low three bits are the wire type, the rest the
  // field number, up to 15. Tag 0x12 is field 2 with wire type 2. This loop must follow the fold,
  // because it reads may_hold_text of the sub-records.
  for (Plan* p : fresh) {
    for (int t = 0; t < 128; ++t) {
      const int wire = t & 7;
      uint8_t action = kOther;
      // For these the action is the wire type's own number, so the other actions must have values
      // apart from these three.
      if (wire == kVarint || wire == kFixed64 || wire == kFixed32) {
        action = static_cast<uint8_t>(wire);
      } else if (wire == kBytes) {
        action = kSkipBytes;
        const FieldPlan* fp = p->Find(t >> 3);
        // The 0 for a missing field is never stored, as the test below asks for a found field
        // first.
        const size_t index = fp == nullptr ? 0 : fp - p->fields.data();
        if (fp != nullptr && fp->wire == kBytes && index < 256 &&
            (fp->text || (fp->message && fp->sub->may_hold_text))) {
          action = fp->text ? kCheckText : kCheckSub;
          p->tag_field[t] = static_cast<uint8_t>(index);
        }
      }
      p->tag_action[t] = action;
      uint8_t wire_action = kOther;
      if (wire == kVarint || wire == kFixed64 || wire == kFixed32) {
        wire_action = static_cast<uint8_t>(wire);
      } else if (wire == kBytes) {
        wire_action = kSkipBytes;
        const FieldPlan* fp = p->Find(t >> 3);
        const size_t index = fp == nullptr ? 0 : fp - p->fields.data();
        if (fp != nullptr && index < 256) {
          // A packable field may come as one packed value or as single elements, whichever way it
          // was declared. For a repeated int32 with number 4 both 0x22 and 0x20 are known; the
          // second is settled by the wire comparison further down.
          p->wire_known[t] = fp->wire == kBytes || fp->packable;
          // Unlike tag_action, this marks each sub-record whether or not it reaches a text. Oneof
          // members stand apart because a second one in the same record would be merged by
          // generated parsing.
          if (fp->message) {
            wire_action = fp->in_oneof ? kOneofSub : kCheckSub;
          } else if (fp->packable && fp->wire == kVarint) {
            wire_action = kPackedVarints;
          }
          p->wire_field[t] = static_cast<uint8_t>(index);
        }
      }
      p->wire_action[t] = wire_action;
      if (wire != kBytes) {
        const FieldPlan* fp = p->Find(t >> 3);
        p->wire_known[t] = fp != nullptr && fp->wire == wire;
      }
    }
    // Both walks keep the encoding order, which matters because the text error names the first bad
    // field. text_walk takes the fields that lead to a text, clean_walk also the sub-records that
    // reach none.
    for (const FieldPlan& fp : p->fields) {
      if (fp.text || (fp.message && fp.sub->may_hold_text)) {
        p->text_walk.push_back(&fp);
      }
      if (fp.text || fp.message) p->clean_walk.push_back(&fp);
    }
  }
  // A typed check may rest on the checks of sub-record types built in the
  // same round.
  for (bool more = true; more;) {
    more = false;
    for (Plan* p : fresh) {
      if (p->typed_text_check == nullptr && SetTypedTextCheck(p)) more = true;
    }
  }
  return r.plans.at(root);
}

const Plan* GetPlanLocked(const Descriptor* d) {
  PlanRegistry& r = Plans();
  // Held through the whole build, so no other thread can find a plan whose links or tables are
  // half filled.
  MutexLock lock(r.mu);
  auto it = r.plans.find(d);
  if (it != r.plans.end()) return it->second;
  return BuildLocked(r, d);
}

}  // namespace

// d must not be null: an unused slot has a null key, would match it and give back a null plan.
const Plan* GetPlan(const Descriptor* d) {
  // Plans live for the process, so a stale slot is never dangling.
  struct Slot {
    const Descriptor* d;
    const Plan* p;
  };
  thread_local Slot cache[32];
  // Descriptors are aligned, so the lowest four address bits tell little and are dropped. An
  // address ending in 0x1230 gives 0x123 & 31 = slot 3. Two types on one slot just replace each
  // other and cost a locked lookup.
  Slot& s = cache[(reinterpret_cast<uintptr_t>(d) >> 4) & 31];
  if (s.d == d) return s.p;
  const Plan* p = GetPlanLocked(d);
  s = {d, p};
  return p;
}

// Besides the plan, tells whether m really is an object of the generated class. The typed
// accessors cast without a check, so they may be used only when *generated comes back true.
const Plan* PlanOf(const Message& m, bool* generated) {
  // Keyed by the C++ type, which a generated record names without the
  // once-guard that GetDescriptor() costs. A DynamicMessage shares one C++
  // type among all its record types; its slot holds no plan.
  struct Slot {
    const std::type_info* t;
    const Plan* p;
  };
  thread_local Slot cache[32];
  const std::type_info* t = &typeid(m);
  Slot& s = cache[(std::hash<const void*>()(t) >> 3) & 31];
  // The null test matters: a DynamicMessage slot matches by type but must go on to the descriptor,
  // which differs from record to record.
  if (s.t == t && s.p != nullptr) {
    *generated = true;
    return s.p;
  }
  const Descriptor* d = m.GetDescriptor();
  const Plan* p = GetPlan(d);
  bool gen = false;
  // A non-null refl is not proof enough, since a DynamicMessage can be made from a generated
  // type's descriptor. Comparing the C++ type with that of the prototype settles it.
  if (p->refl != nullptr) {
    const Message* proto =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
    gen = proto != nullptr && typeid(*proto) == *t;
  }
  s = {t, gen ? p : nullptr};
  *generated = gen;
  return p;
}

// Uses the registered name and falls back to the schema's full name when there is none.
std::string RecordName(const Message& m) {
  std::string name = TypeName(m);
  if (name.empty()) name = m.GetDescriptor()->full_name();
  return name;
}

// Must count exactly what AppendUnknown writes, case for case. The wire type is left out of the
// tag because the low three bits never change a varint's length. Field 16 holding varint 300
// counts 2 + 2 = 4 bytes.
size_t UnknownSize(const UnknownFieldSet& u) {
  size_t n = 0;
  for (int i = 0; i < u.field_count(); ++i) {
    const UnknownField& f = u.field(i);
    // Widened before the shift: the highest number, 2^29 - 1, shifted by three is 2^32 - 8, which
    // does not fit an int.
    uint64_t num = static_cast<uint32_t>(f.number());
    switch (f.type()) {
      case UnknownField::TYPE_VARINT:
        n += VarintSize(num << 3) + VarintSize(f.varint());
        break;
      case UnknownField::TYPE_FIXED32:
        n += VarintSize(num << 3) + 4;
        break;
      case UnknownField::TYPE_FIXED64:
        n += VarintSize(num << 3) + 8;
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        n += VarintSize(num << 3) + VarintSize(f.length_delimited().size()) +
             f.length_delimited().size();
        break;
      case UnknownField::TYPE_GROUP:
        // A group has a start and an end tag of equal length and no length prefix, so its content
        // is counted by recursion alone.
        n += 2 * VarintSize(num << 3) + UnknownSize(f.group());
        break;
    }
  }
  return n;
}

// Writes the fields in the order the set holds them, with tags and varints in shortest form. A
// group is written by recursion between its two tags.
void AppendUnknown(const UnknownFieldSet& u, std::string* out) {
  for (int i = 0; i < u.field_count(); ++i) {
    const UnknownField& f = u.field(i);
    uint64_t num = static_cast<uint32_t>(f.number());
    switch (f.type()) {
      case UnknownField::TYPE_VARINT:
        AppendVarint(num << 3 | kVarint, out);
        AppendVarint(f.varint(), out);
        break;
      case UnknownField::TYPE_FIXED32: {
        AppendVarint(num << 3 | kFixed32, out);
        uint32_t v = f.fixed32();
        // Lowest byte first, whatever the machine's byte order: 0x01020304 is written as 04 03 02
        // 01.
        for (int k = 0; k < 4; ++k)
          out->push_back(static_cast<char>(v >> 8 * k));
        break;
      }
      case UnknownField::TYPE_FIXED64: {
        AppendVarint(num << 3 | kFixed64, out);
        uint64_t v = f.fixed64();
        for (int k = 0; k < 8; ++k)
          out->push_back(static_cast<char>(v >> 8 * k));
        break;
      }
      case UnknownField::TYPE_LENGTH_DELIMITED:
        AppendVarint(num << 3 | kBytes, out);
        AppendVarint(f.length_delimited().size(), out);
        out->append(f.length_delimited());
        break;
      case UnknownField::TYPE_GROUP:
        AppendVarint(num << 3 | kStartGroup, out);
        AppendUnknown(f.group(), out);
        AppendVarint(num << 3 | kEndGroup, out);
        break;
    }
  }
}

}  // namespace internal

void SetOlderForm(std::string_view file_name) {
  auto& r = internal::Plans();
  MutexLock lock(r.mu);
  // Remembered for types not planned yet; the loop below marks those that are. Nothing here takes
  // a mark back.
  r.older_files.emplace(file_name);
  for (auto& [d, p] : r.plans) {
    if (d->file()->name() == file_name) {
      p->older.store(true, std::memory_order_relaxed);
    }
  }
  // Runs over all plans, since types of other files may reach the marked ones, and only after the
  // marking is complete, so that no walk sees part of the file still unmarked.
  for (auto& [d, p] : r.plans) internal::UpdateReachesOlder(p);
}

bool IsOlderForm(const google::protobuf::Descriptor* d) {
  // Has to come first, because GetPlan cannot take a null descriptor.
  if (d == nullptr) return false;
  return internal::GetPlan(d)->older.load(std::memory_order_relaxed);
}

}  // namespace quarnel::codec
