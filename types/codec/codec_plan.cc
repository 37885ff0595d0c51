#include "types/codec/codec_plan.h"

#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <typeinfo>

#include "transaction.pb.h"
#include "types/codec/codec.h"
#include "types/codec/registry.h"

namespace quarnel::codec {
namespace internal {
namespace {

using google::protobuf::OneofDescriptor;
using google::protobuf::UnknownField;
using google::protobuf::internal::WireFormatLite;

struct PlanRegistry {
  std::mutex mu;
  std::unordered_map<const Descriptor*, Plan*> plans;
  std::set<std::string, std::less<>> older_files;
};

PlanRegistry& Plans() {
  static PlanRegistry* r = new PlanRegistry;
  return *r;
}

void AppendVarint(uint64_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

std::string Tag(int number, int wire) {
  std::string t;
  AppendVarint((static_cast<uint64_t>(number) << 3) | wire, &t);
  return t;
}

// What a record allows on its own, before its sub-records are considered.
struct LocalTraits {
  bool encode_ok = true;
  bool decode_ok = true;
  bool text = false;
  bool unchecked_text = false;
};

FieldPlan MakeFieldPlan(const FieldDescriptor* f) {
  FieldPlan fp;
  fp.field = f;
  fp.number = f->number();
  fp.type = f->type();
  fp.wire = static_cast<int>(WireFormatLite::WireTypeForFieldType(
      static_cast<WireFormatLite::FieldType>(f->type())));
  fp.repeated = f->is_repeated();
  fp.packable = f->is_packable();
  fp.packed = f->is_packed();
  fp.text = f->type() == FieldDescriptor::TYPE_STRING;
  fp.unchecked = fp.text && f->file()->syntax() !=
                                google::protobuf::FileDescriptor::SYNTAX_PROTO3;
  fp.message = f->type() == FieldDescriptor::TYPE_MESSAGE;
  fp.in_oneof = f->real_containing_oneof() != nullptr;
  fp.tag = Tag(fp.number, fp.wire);
  if (fp.packable) fp.packed_tag = Tag(fp.number, kBytes);
  fp.member_name = MemberName(f->name());
  return fp;
}

Plan* NewPlan(const Descriptor* d, const PlanRegistry& r, LocalTraits* traits) {
  Plan* p = new Plan;
  p->desc = d;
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
      traits->encode_ok = traits->decode_ok = false;
      continue;
    }
    if (f->is_map()) traits->encode_ok = traits->decode_ok = false;
    if (f->type() == FieldDescriptor::TYPE_STRING) {
      traits->text = true;
      if (d->file()->syntax() !=
          google::protobuf::FileDescriptor::SYNTAX_PROTO3) {
        traits->unchecked_text = true;
      }
    }
    if (f->real_containing_oneof() != nullptr) {
      members.push_back(f);
      traits->decode_ok = false;
    } else {
      plain.push_back(f);
      max_plain = std::max(max_plain, f->number());
    }
  }
  for (const FieldDescriptor* f : members) {
    if (f->number() < max_plain) traits->encode_ok = false;
  }
  auto by_number = [](const FieldDescriptor* a, const FieldDescriptor* b) {
    return a->number() < b->number();
  };
  std::sort(plain.begin(), plain.end(), by_number);
  std::sort(members.begin(), members.end(), by_number);
  p->fields.reserve(plain.size() + members.size());
  for (const FieldDescriptor* f : plain) p->fields.push_back(MakeFieldPlan(f));
  for (const FieldDescriptor* f : members) {
    p->fields.push_back(MakeFieldPlan(f));
  }
  int max_number = 0;
  for (const FieldPlan& fp : p->fields) {
    max_number = std::max(max_number, fp.number);
  }
  p->dense.assign(std::min(max_number, 255) + 1, -1);
  for (size_t i = 0; i < p->fields.size(); ++i) {
    int n = p->fields[i].number;
    if (n < static_cast<int>(p->dense.size())) {
      p->dense[n] = static_cast<int>(i);
    } else {
      p->sparse.emplace(n, static_cast<int>(i));
    }
  }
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
  std::vector<std::string> texts;  // schema names, the record's own fields
  bool (*check)(const Message& m);
};

const std::vector<TypedTextCheck>& TypedTextChecks() {
  static const auto* checks = new std::vector<TypedTextCheck>{
      {&::types::Transaction::descriptor,
       {"to"},
       [](const Message& m) {
         return ValidUtf8(static_cast<const ::types::Transaction&>(m).to());
       }},
  };
  return *checks;
}

void SetTypedTextCheck(Plan* p) {
  for (const TypedTextCheck& c : TypedTextChecks()) {
    if (c.descriptor() != p->desc) continue;
    bool covers = p->text_walk.size() == c.texts.size();
    for (size_t i = 0; covers && i < c.texts.size(); ++i) {
      const FieldPlan* fp = p->text_walk[i];
      covers = fp->text && !fp->repeated && fp->field->name() == c.texts[i];
    }
    if (covers) p->typed_text_check = c.check;
  }
}

// Called with the registry locked.
void UpdateReachesOlder(Plan* p) {
  std::vector<const Plan*> stack{p};
  std::set<const Plan*> seen{p};
  bool older = false;
  while (!stack.empty() && !older) {
    const Plan* q = stack.back();
    stack.pop_back();
    older = q->older.load(std::memory_order_relaxed);
    for (const FieldPlan& fp : q->fields) {
      if (fp.message && seen.insert(fp.sub).second) stack.push_back(fp.sub);
    }
  }
  p->reaches_older.store(older, std::memory_order_relaxed);
}

// Builds the plans of every type reachable from root that has none yet.
// Called with the registry locked.
Plan* BuildLocked(PlanRegistry& r, const Descriptor* root) {
  std::vector<const Descriptor*> todo{root};
  std::vector<Plan*> fresh;
  std::unordered_map<const Plan*, LocalTraits> traits;
  while (!todo.empty()) {
    const Descriptor* d = todo.back();
    todo.pop_back();
    if (r.plans.count(d)) continue;
    LocalTraits t;
    Plan* p = NewPlan(d, r, &t);
    r.plans.emplace(d, p);
    fresh.push_back(p);
    traits.emplace(p, t);
    for (const FieldPlan& fp : p->fields) {
      if (fp.message) todo.push_back(fp.field->message_type());
    }
  }
  for (Plan* p : fresh) {
    for (FieldPlan& fp : p->fields) {
      if (fp.message) fp.sub = r.plans.at(fp.field->message_type());
    }
  }
  // A plan built earlier has its flags final; its traits are its flags.
  auto local = [&](const Plan* p) {
    auto it = traits.find(p);
    if (it != traits.end()) return it->second;
    return LocalTraits{p->fast_encode, p->fast_decode, p->may_hold_text,
                       p->unchecked_text};
  };
  for (Plan* p : fresh) {
    LocalTraits all;
    std::vector<const Plan*> stack{p};
    std::set<const Plan*> seen{p};
    while (!stack.empty()) {
      const Plan* q = stack.back();
      stack.pop_back();
      LocalTraits t = local(q);
      all.encode_ok &= t.encode_ok;
      all.decode_ok &= t.decode_ok;
      all.text |= t.text;
      all.unchecked_text |= t.unchecked_text;
      // An older plan's flags already cover what it reaches.
      if (!traits.count(q)) continue;
      for (const FieldPlan& fp : q->fields) {
        if (fp.message && seen.insert(fp.sub).second) stack.push_back(fp.sub);
      }
    }
    p->fast_encode = all.encode_ok;
    p->fast_decode = all.decode_ok;
    p->may_hold_text = all.text;
    p->unchecked_text = all.unchecked_text;
  }
  for (Plan* p : fresh) UpdateReachesOlder(p);
  for (Plan* p : fresh) {
    for (int t = 0; t < 128; ++t) {
      const int wire = t & 7;
      uint8_t action = kOther;
      if (wire == kVarint || wire == kFixed64 || wire == kFixed32) {
        action = static_cast<uint8_t>(wire);
      } else if (wire == kBytes) {
        action = kSkipBytes;
        const FieldPlan* fp = p->Find(t >> 3);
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
          if (fp->message) {
            wire_action = kCheckSub;
          } else if (fp->packable && fp->wire == kVarint) {
            wire_action = kPackedVarints;
          }
          p->wire_field[t] = static_cast<uint8_t>(index);
        }
      }
      p->wire_action[t] = wire_action;
    }
    for (const FieldPlan& fp : p->fields) {
      if (fp.text || (fp.message && fp.sub->may_hold_text)) {
        p->text_walk.push_back(&fp);
      }
      if (fp.text || fp.message) p->clean_walk.push_back(&fp);
    }
    SetTypedTextCheck(p);
  }
  return r.plans.at(root);
}

const Plan* GetPlanLocked(const Descriptor* d) {
  PlanRegistry& r = Plans();
  std::lock_guard lock(r.mu);
  auto it = r.plans.find(d);
  if (it != r.plans.end()) return it->second;
  return BuildLocked(r, d);
}

bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const Plan* GetPlan(const Descriptor* d) {
  // Plans live for the process, so a stale slot is never dangling.
  struct Slot {
    const Descriptor* d;
    const Plan* p;
  };
  thread_local Slot cache[32];
  Slot& s = cache[(reinterpret_cast<uintptr_t>(d) >> 4) & 31];
  if (s.d == d) return s.p;
  const Plan* p = GetPlanLocked(d);
  s = {d, p};
  return p;
}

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
  if (s.t == t && s.p != nullptr) {
    *generated = true;
    return s.p;
  }
  const Descriptor* d = m.GetDescriptor();
  const Plan* p = GetPlan(d);
  bool gen = false;
  if (p->refl != nullptr) {
    const Message* proto =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(d);
    gen = proto != nullptr && typeid(*proto) == *t;
  }
  s = {t, gen ? p : nullptr};
  *generated = gen;
  return p;
}

std::string RecordName(const Message& m) {
  std::string name = TypeName(m);
  if (name.empty()) name = m.GetDescriptor()->full_name();
  return name;
}

std::string MemberName(std::string_view s) {
  std::string t;
  if (s.empty()) return t;
  size_t i = 0;
  if (s[0] == '_') {
    // A member name needs a capital letter first.
    t.push_back('X');
    ++i;
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_' && i + 1 < s.size() && IsAsciiLower(s[i + 1])) continue;
    if (IsAsciiDigit(c)) {
      t.push_back(c);
      continue;
    }
    if (IsAsciiLower(c)) c = static_cast<char>(c - 'a' + 'A');
    t.push_back(c);
    while (i + 1 < s.size() && IsAsciiLower(s[i + 1])) t.push_back(s[++i]);
  }
  return t;
}

namespace {

bool ValidUtf8From(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    // Eight ASCII bytes at a time.
    if (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < n) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    p += n;
  }
  return true;
}

}  // namespace

bool ValidUtf8(std::string_view s) {
  // Most texts are short and ASCII: test them a word at a time and leave
  // the byte-wise rule to the rest.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  uint64_t w;
  for (; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return ValidUtf8From(p + i, p + n);
  }
  if (i == n) return true;
  w = 0;
  std::memcpy(&w, p + i, n - i);
  if ((w & 0x8080808080808080ULL) == 0) return true;
  return ValidUtf8From(p + i, p + n);
}

size_t UnknownSize(const UnknownFieldSet& u) {
  size_t n = 0;
  for (int i = 0; i < u.field_count(); ++i) {
    const UnknownField& f = u.field(i);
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
        n += 2 * VarintSize(num << 3) + UnknownSize(f.group());
        break;
    }
  }
  return n;
}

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
  std::lock_guard lock(r.mu);
  r.older_files.emplace(file_name);
  for (auto& [d, p] : r.plans) {
    if (d->file()->name() == file_name) {
      p->older.store(true, std::memory_order_relaxed);
    }
  }
  for (auto& [d, p] : r.plans) internal::UpdateReachesOlder(p);
}

bool IsOlderForm(const google::protobuf::Descriptor* d) {
  if (d == nullptr) return false;
  return internal::GetPlan(d)->older.load(std::memory_order_relaxed);
}

}  // namespace quarnel::codec
