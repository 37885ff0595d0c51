/*
 * Checks the type and file registries against the generated protobuf pool. A table of schema files
 * and record counts drives the lookups from name to prototype and back, and the filed descriptors
 * are unpacked and compared with the pool's own. Nothing here calls RegisterSchemaFile, so the
 * schema files must already be registered when the tests run. The registries are shared by all the
 * tests, so a test that adds an entry must not disturb the names or the total that another one
 * relies on.
 */
#include "types/codec/registry.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blockchain.pb.h"
#include "common.pb.h"
#include "executor.pb.h"
#include "p2p.pb.h"
#include "transaction.pb.h"
#include "wallet.pb.h"

namespace quarnel::codec {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorProto;
using google::protobuf::Message;

// The file name must match the pool's spelling exactly. The count covers top-level records only,
// because message_type_count leaves out nested ones.
struct FileCount {
  const char* file;
  int records;
};

// The registration order of the schema files and how many records each
// declares.
const FileCount kFiles[] = {
    {"account.proto", 10},     {"blockchain.proto", 46}, {"common.proto", 17},
    {"db.proto", 17},          {"executor.proto", 12},   {"p2p.proto", 35},
    {"pbft.proto", 16},        {"rpc.proto", 0},         {"statistic.proto", 8},
    {"transaction.proto", 40}, {"wallet.proto", 29},
};

// The generated pool knows just the files whose generated code is linked into the binary; for
// others this returns null, which callers must check before use.
const FileDescriptor* File(const char* name) {
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

TEST(RegistryTest, EveryRecordRegisteredUnderItsName) {
  size_t total = 0;
  for (const FileCount& fc : kFiles) {
    SCOPED_TRACE(fc.file);
    const FileDescriptor* file = File(fc.file);
    // Only a row with zero records may be absent from the pool. For other rows a null file falls
    // through to the assertion below, which ends the test before the pointer is used.
    if (file == nullptr && fc.records == 0) continue;  // rpc.proto optional
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->message_type_count(), fc.records);
    total += fc.records;
    for (int i = 0; i < file->message_type_count(); ++i) {
      const auto* d = file->message_type(i);
      std::string name = "types." + d->name();
      const Message* m = FindType(name);
      ASSERT_NE(m, nullptr) << name;
      // A pool holds one descriptor object per type, so comparing pointers is enough to prove that
      // the prototype is of the right type.
      EXPECT_EQ(m->GetDescriptor(), d);
      EXPECT_EQ(TypeName(*m), name);
    }
  }
  EXPECT_EQ(total, 230u);
  // The total must match as well: a stray additional name would pass each lookup above and show up
  // only here.
  EXPECT_EQ(RegisteredTypeCount(), 230u);
  EXPECT_EQ(FindType("types.Transaction"),
            &pb::Transaction::default_instance());
  // A fresh object, not the registered prototype, shows that the name is found by record type and
  // not by object address.
  EXPECT_EQ(TypeName(pb::Transaction()), "types.Transaction");
}

TEST(RegistryTest, NamesAreCaseSensitive) {
  EXPECT_NE(FindType("types.Asset"), nullptr);
  EXPECT_EQ(FindType("types.asset"), nullptr);
  EXPECT_EQ(FindType("types.transaction"), nullptr);
  EXPECT_EQ(FindType("Transaction"), nullptr);
  EXPECT_EQ(FindType(""), nullptr);
}

TEST(RegistryTest, DuplicateNameKeepsFirstAndReports) {
  size_t before = RegisteredTypeCount();
  testing::internal::CaptureStderr();
  // The second prototype is of another type on purpose, so a replaced entry would show in the
  // FindType check below.
  RegisterType("types.Transaction", &pb::Signature::default_instance());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "proto: duplicate proto type registered: types.Transaction\n");
  EXPECT_EQ(FindType("types.Transaction"),
            &pb::Transaction::default_instance());
  // The refused registration must leave the reverse lookup alone too: Signature still answers with
  // its own name, not the one it was refused.
  EXPECT_EQ(TypeName(pb::Signature()), "types.Signature");
  EXPECT_EQ(RegisteredTypeCount(), before);
}

TEST(RegistryTest, NullPrototypeIgnored) {
  size_t before = RegisteredTypeCount();
  RegisterType("types.NullTest", nullptr);
  EXPECT_EQ(FindType("types.NullTest"), nullptr);
  // FindType gives null both for an absent name and for one stored with a null prototype; the
  // unchanged count tells the two apart.
  EXPECT_EQ(RegisteredTypeCount(), before);
}

TEST(RegistryTest, DescriptorsRoundTrip) {
  for (const FileCount& fc : kFiles) {
    SCOPED_TRACE(fc.file);
    const FileDescriptor* file = File(fc.file);
    if (file == nullptr && fc.records == 0) continue;
    ASSERT_NE(file, nullptr);
    std::string gz = FileDescriptorGz(fc.file);
    // Stops the test before the two index reads below if the file has no descriptor filed.
    ASSERT_GE(gz.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);  // gzip magic
    // Where char is signed, 0x8b would read as -117 and never equal 139, hence the cast to
    // unsigned char.
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    FileDescriptorProto proto;
    // A null Error means success, so the test for corrupt input further down expects the opposite.
    ASSERT_EQ(ParseFileDescriptorGz(gz, &proto), nullptr);
    EXPECT_EQ(proto.name(), fc.file);
    EXPECT_EQ(proto.package(), "types");
    EXPECT_EQ(proto.syntax(), "proto3");
    ASSERT_EQ(proto.message_type_size(), fc.records);
    for (int i = 0; i < fc.records; ++i) {
      EXPECT_EQ(proto.message_type(i).name(), file->message_type(i)->name());
      EXPECT_EQ(proto.message_type(i).field_size(),
                file->message_type(i)->field_count());
    }
    // Compared as whole lists because order matters: a descriptor refers to its public and weak
    // dependencies by position in this list.
    std::vector<std::string> deps(proto.dependency().begin(),
                                  proto.dependency().end());
    std::vector<std::string> want;
    for (int i = 0; i < file->dependency_count(); ++i) {
      want.push_back(file->dependency(i)->name());
    }
    EXPECT_EQ(deps, want);
  }
  // The loop above compares records and dependencies but not services, so the files that declare
  // one are checked here.
  FileDescriptorProto p2p;
  ASSERT_EQ(ParseFileDescriptorGz(FileDescriptorGz("p2p.proto"), &p2p),
            nullptr);
  ASSERT_EQ(p2p.service_size(), 1);
  EXPECT_EQ(p2p.service(0).name(), "p2pgservice");
  EXPECT_EQ(p2p.service(0).method_size(), 17);
  if (File("rpc.proto") != nullptr) {
    FileDescriptorProto rpc;
    ASSERT_EQ(ParseFileDescriptorGz(FileDescriptorGz("rpc.proto"), &rpc),
              nullptr);
    ASSERT_EQ(rpc.service_size(), 1);
    EXPECT_EQ(rpc.service(0).name(), "quarnel");
    EXPECT_EQ(rpc.service(0).method_size(), 57);
  }
}

TEST(RegistryTest, DescriptorIndexPaths) {
  struct Case {
    const Message& m;
    const char* file;
    int index;
  };
  // The cases include the last record of several files, where the index is the count in kFiles
  // less one: 45 of 46 in blockchain.proto, 39 of 40 in transaction.proto.
  const Case cases[] = {
      {pb::Header::default_instance(), "blockchain.proto", 0},
      {pb::Block::default_instance(), "blockchain.proto", 1},
      {pb::ReqParaTxByHeight::default_instance(), "blockchain.proto", 45},
      {pb::AssetsGenesis::default_instance(), "transaction.proto", 0},
      {pb::Transaction::default_instance(), "transaction.proto", 11},
      {pb::Signature::default_instance(), "transaction.proto", 15},
      {pb::TxProof::default_instance(), "transaction.proto", 39},
      {pb::Reply::default_instance(), "common.proto", 0},
      {pb::VersionInfo::default_instance(), "common.proto", 16},
      {pb::ConfigItem::default_instance(), "executor.proto", 7},
      {pb::P2PQueryData::default_instance(), "p2p.proto", 23},
      {pb::BroadCastData::default_instance(), "p2p.proto", 25},
      {pb::InvData::default_instance(), "p2p.proto", 28},
      {pb::PeersInfo::default_instance(), "p2p.proto", 34},
      {pb::Int32::default_instance(), "wallet.proto", 27},
      {pb::ReqAccountList::default_instance(), "wallet.proto", 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m.GetDescriptor()->name());
    DescriptorInfo info = Descriptor(c.m);
    EXPECT_EQ(info.index, std::vector<int>{c.index});
    EXPECT_EQ(info.gz_descriptor, FileDescriptorGz(c.file));
  }
}

TEST(RegistryTest, FileRegistryReplacesAndMisses) {
  EXPECT_EQ(FileDescriptorGz("missing.proto"), "");
  // Unlike RegisterType, the later entry wins, and the content is not checked on filing: neither
  // string is gzip. The entry stays for the rest of the run, so its name must not be that of a
  // real schema file.
  RegisterFile("replace_test.proto", "first");
  RegisterFile("replace_test.proto", "second");
  EXPECT_EQ(FileDescriptorGz("replace_test.proto"), "second");
}

TEST(RegistryTest, CorruptDescriptorIsAnError) {
  std::string gz = FileDescriptorGz("common.proto");
  // The cuts below need a non-empty string: size() - 4 would wrap round to a huge value on an
  // empty one.
  ASSERT_FALSE(gz.empty());
  std::string flipped = gz;
  flipped[flipped.size() / 2] ^= 0x55;
  // A gzip stream ends with a four-byte checksum and a four-byte length. Cutting four bytes leaves
  // the data and checksum whole, so the reader must also insist on a complete trailer.
  const std::string cases[] = {
      "",
      "not gzip at all",
      gz.substr(0, gz.size() / 2),  // truncated
      gz.substr(0, gz.size() - 4),  // length trailer cut
      flipped,                      // crc mismatch
      std::string("\x1f\x8b", 2),
  };
  for (const std::string& c : cases) {
    FileDescriptorProto proto;
    EXPECT_NE(ParseFileDescriptorGz(c, &proto), nullptr) << c.size();
  }
}

// Protobuf's own diagnostics stay off standard error once the records are
// registered.
TEST(RegistryTest, ProtobufLoggingSilenced) {
  pb::Reply reply;
  testing::internal::CaptureStderr();
  // The text names no field of the record and would normally make protobuf log a parse error. The
  // false result proves that the parse failed, so the empty capture means silence and not success.
  bool ok = google::protobuf::TextFormat::ParseFromString("nonsense {", &reply);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace quarnel::codec
