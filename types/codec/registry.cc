/*
 * Keeps process-wide tables from record names to prototype messages and from schema file names to
 * gzipped descriptors. Start-up steps find each schema file in protobuf's generated pool, register
 * its top-level messages and store its compressed descriptor. Lookups read the same tables under
 * the same lock and give an empty result for an unknown key. Compressed descriptors are built on
 * first request and cached by file, and the parsing function reverses the compression for callers
 * that hold the bytes.
 */
#include "types/codec/registry.h"

#include <google/protobuf/stubs/logging.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/init.h"
#include "base/mutex.h"
#include "base/stop.h"

namespace quarnel::codec {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// Registries are written while the process starts and read afterwards; the
// lock only guards against a late registration racing a reader.
struct Registry {
  // Guards all four maps. The functions below take it themselves, so those that combine others,
  // such as RegisterSchemaFile, call them without holding it.
  Mutex mu;
  // The transparent comparator lets find take a string_view without building a string. Prototypes
  // are not owned here and must outlive the registry's use of them.
  std::map<std::string, const Message*, std::less<>> by_name
      QUARNEL_GUARDED_BY(mu);
  // The reverse of by_name. A type registered under two names keeps the first one here, because
  // emplace does not overwrite.
  std::unordered_map<const google::protobuf::Descriptor*, std::string> by_type
      QUARNEL_GUARDED_BY(mu);
  std::map<std::string, std::string, std::less<>> files QUARNEL_GUARDED_BY(mu);
  // Keyed by address and never evicted, so a file descriptor passed in has to stay alive.
  std::unordered_map<const FileDescriptor*, std::string> gz_cache
      QUARNEL_GUARDED_BY(mu);
};

Registry& Reg() {
  // Created on first use and never deleted, so it can be used from other static initialisers and
  // during process exit.
  static Registry* r = new Registry;
  return *r;
}

const Error ErrGzip = NewError("gzip: invalid compressed descriptor");
const Error ErrDescriptor = NewError("proto: invalid file descriptor");

std::string Gzip(std::string_view data) {
  z_stream zs{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    Panic("gzip: deflateInit2 failed");
  }
  // deflateBound gives the largest possible output for this stream's settings, so one deflate call
  // with Z_FINISH is enough. Anything but Z_STREAM_END is therefore treated as a failure.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) Panic("gzip: deflate failed");
  // deflateEnd frees zlib's internal state but leaves the counters in zs, so total_out can still
  // be read to trim the buffer.
  out.resize(zs.total_out);
  return out;
}

// Inflates one gzip stream in chunks, as the output size is not known beforehand. Damaged, empty
// or truncated input gives ErrGzip and an empty string, never partial output.
Result<std::string> Gunzip(std::string_view gz) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return {"", ErrGzip};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Truncated input ends here: once no input is left and no progress is possible, inflate
    // returns Z_BUF_ERROR.
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    // Only the filled part of the buffer is kept. An output of 40000 bytes arrives as 16384, 16384
    // and 7232.
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  // Runs before the result is checked, so the state is freed on failure as well.
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return {"", ErrGzip};
  return {std::move(out), nullptr};
}

}  // namespace

// The first registration of a name wins; a later one prints a line to standard error and changes
// neither map. A null prototype is ignored.
void RegisterType(std::string_view name, const Message* prototype) {
  if (prototype == nullptr) return;
  Registry& r = Reg();
  MutexLock lock(r.mu);
  if (r.by_name.find(name) != r.by_name.end()) {
    std::string line = "proto: duplicate proto type registered: ";
    line.append(name);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
    return;
  }
  // Both maps are filled under one lock, so a reader cannot find a name whose type is still
  // missing.
  r.by_name.emplace(std::string(name), prototype);
  r.by_type.emplace(prototype->GetDescriptor(), std::string(name));
}

const Message* FindType(std::string_view name) {
  Registry& r = Reg();
  MutexLock lock(r.mu);
  auto it = r.by_name.find(name);
  return it == r.by_name.end() ? nullptr : it->second;
}

// Looks up by descriptor, not by class, so a dynamic record sharing a registered descriptor gets
// its name too. An unregistered type gives an empty string.
std::string TypeName(const Message& m) {
  Registry& r = Reg();
  MutexLock lock(r.mu);
  auto it = r.by_type.find(m.GetDescriptor());
  return it == r.by_type.end() ? std::string() : it->second;
}

// Unlike RegisterType, a second registration of the same file name replaces the first.
void RegisterFile(std::string_view file_name, std::string gz_descriptor) {
  Registry& r = Reg();
  MutexLock lock(r.mu);
  r.files.insert_or_assign(std::string(file_name), std::move(gz_descriptor));
}

std::string FileDescriptorGz(std::string_view file_name) {
  Registry& r = Reg();
  MutexLock lock(r.mu);
  auto it = r.files.find(file_name);
  return it == r.files.end() ? std::string() : it->second;
}

// Serialises and compresses outside the lock so that other readers are not held up. Two threads
// may both do the work for one file; emplace keeps the first result and both return that one.
std::string CompressedDescriptor(const FileDescriptor* file) {
  Registry& r = Reg();
  {
    // The inner block releases the lock before the slow part, and before the same function takes
    // it again.
    MutexLock lock(r.mu);
    auto it = r.gz_cache.find(file);
    if (it != r.gz_cache.end()) return it->second;
  }
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  std::string gz = Gzip(proto.SerializeAsString());
  MutexLock lock(r.mu);
  return r.gz_cache.emplace(file, std::move(gz)).first->second;
}

void RegisterSchemaFile(const FileDescriptor* file) {
  // This factory serves only messages of the generated pool. For others it returns null, which
  // RegisterType skips.
  MessageFactory* factory = MessageFactory::generated_factory();
  // Covers top-level messages only; nested ones get no entry in the name tables.
  for (int i = 0; i < file->message_type_count(); ++i) {
    const google::protobuf::Descriptor* d = file->message_type(i);
    RegisterType(d->full_name(), factory->GetPrototype(d));
  }
  RegisterFile(file->name(), CompressedDescriptor(file));
}

DescriptorInfo Descriptor(const Message& m) {
  DescriptorInfo info;
  const google::protobuf::Descriptor* d = m.GetDescriptor();
  info.gz_descriptor = CompressedDescriptor(d->file());
  // Outermost first; the system's records are never nested, so this is a
  // single position.
  for (; d != nullptr; d = d->containing_type()) {
    // Inserting at the front turns the walk from inner to outer into an outermost-first path. For
    // the second message nested in a file's fourth, 1 goes in first and 3 before it, giving {3,
    // 1}.
    info.index.insert(info.index.begin(), d->index());
  }
  return info;
}

size_t RegisteredTypeCount() {
  Registry& r = Reg();
  MutexLock lock(r.mu);
  return r.by_name.size();
}

// Reports ErrGzip if decompression fails, with out untouched, and ErrDescriptor if the bytes do
// not parse, when out may already have been changed.
Error ParseFileDescriptorGz(std::string_view gz,
                            google::protobuf::FileDescriptorProto* out) {
  auto [raw, err] = Gunzip(gz);
  if (err) return err;
  if (!out->ParseFromString(raw)) return ErrDescriptor;
  return nullptr;
}

namespace {

// One start-up step per schema file, in the system's registration order.
void RegisterGenerated(const char* file_name, bool optional) {
  const FileDescriptor* file =
      DescriptorPool::generated_pool()->FindFileByName(file_name);
  if (file == nullptr) {
    // A missing optional file is skipped silently; a missing required one stops start-up.
    if (optional) return;
    Panicf("proto: schema file {} is not linked in", file_name);
  }
  RegisterSchemaFile(file);
}

void RegisterAccountProto() {
  // The protobuf library's own log lines would mix with the system's on
  // standard error.
  google::protobuf::SetLogHandler(nullptr);
  RegisterGenerated("account.proto", false);
}
void RegisterBlockchainProto() { RegisterGenerated("blockchain.proto", false); }
void RegisterCommonProto() { RegisterGenerated("common.proto", false); }
void RegisterDbProto() { RegisterGenerated("db.proto", false); }
void RegisterExecutorProto() { RegisterGenerated("executor.proto", false); }
void RegisterP2pProto() { RegisterGenerated("p2p.proto", false); }
void RegisterPbftProto() { RegisterGenerated("pbft.proto", false); }
// The one optional file: a program that does not link it in still starts.
void RegisterRpcProto() { RegisterGenerated("rpc.proto", true); }
void RegisterStatisticProto() { RegisterGenerated("statistic.proto", false); }
void RegisterTransactionProto() {
  RegisterGenerated("transaction.proto", false);
}
void RegisterWalletProto() { RegisterGenerated("wallet.proto", false); }

// Each step has its own offset from the base rank, so a new schema file needs both a function
// above and an unused offset here.
QUARNEL_INIT_STEP(kInitRankRecords + 0, RegisterAccountProto);
QUARNEL_INIT_STEP(kInitRankRecords + 1, RegisterBlockchainProto);
QUARNEL_INIT_STEP(kInitRankRecords + 2, RegisterCommonProto);
QUARNEL_INIT_STEP(kInitRankRecords + 3, RegisterDbProto);
QUARNEL_INIT_STEP(kInitRankRecords + 4, RegisterExecutorProto);
QUARNEL_INIT_STEP(kInitRankRecords + 5, RegisterP2pProto);
QUARNEL_INIT_STEP(kInitRankRecords + 6, RegisterPbftProto);
QUARNEL_INIT_STEP(kInitRankRecords + 7, RegisterRpcProto);
QUARNEL_INIT_STEP(kInitRankRecords + 8, RegisterStatisticProto);
QUARNEL_INIT_STEP(kInitRankRecords + 9, RegisterTransactionProto);
QUARNEL_INIT_STEP(kInitRankRecords + 10, RegisterWalletProto);

}  // namespace
}  // namespace quarnel::codec
