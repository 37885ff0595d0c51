// Checks the compiled schema files field by field: names, numbers, types,
// labels and oneof membership in declaration order, plus imports, packing,
// JSON names and the peer service.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// One expected field, written as a positional row such as {"txs", 7, "Transaction", true, false}.
// Rows are aggregate-initialised, so reordering the members changes the meaning of all the rows
// below, and swapping the two trailing bools would still compile. The char pointers refer to
// string literals, which live as long as the program, so copying a spec copies pointers and
// nothing has to be freed.
struct FieldSpec {
  // Compared by content and with case, so KV and kv would be different fields. This is the schema
  // name; the JSON name derived from it is covered by JsonNames.
  const char* name;
  // The number that identifies the field in the binary encoding. It need not rise from row to row,
  // nor be free of gaps: Block ends with signature 8 followed by txs 7, and LocalDBSet uses just 2
  // and 5.
  int number;
  // A record is written without its package, the way TypeOf() returns it: "Transaction", not
  // "types.Transaction". Being a list is not part of this text, so a list of byte strings is
  // "bytes" here with repeated set.
  const char* type;  // scalar type name or record name
  // True for a list. Whether a list of numbers is packed cannot be expressed in a row; PackedLists
  // reads that from the descriptors.
  bool repeated;
  // True for a member of the record's oneof. The row does not name the oneof, because the test
  // allows at most one per record and expects it to be called "value".
  bool in_oneof;
};

// One expected message. Its position inside FileSpec::records matters as much as its content,
// since the test pairs rows with descriptors by index and does not search by name.
struct RecordSpec {
  // The simple name, as Descriptor::name() returns it. The package is left out here and checked
  // once per file in FileHeaders.
  const char* name;
  // In declaration order, which can differ from number order. The list may be empty: ReqNil is
  // written as {}, its field count of 0 matches and the loop over fields then runs zero times.
  std::vector<FieldSpec> fields;
};

// One schema file with its expected top-level messages. Besides being checked itself, the file
// name drives PackedLists and JsonNames, which take just the name from here and read the fields
// from the compiled descriptors.
struct FileSpec {
  // The name under which the generated code registers the schema, with no directory in front.
  // File() looks it up by exactly this text, so a schema compiled under another path would not be
  // found.
  const char* file;
  // Must list all top-level messages of the file, because the test compares the size of this list
  // with the descriptor's message count before it looks at a single record.
  std::vector<RecordSpec> records;
};

// Every record of the chain's schema files, in file order, each with its
// fields in declaration order.
const std::vector<FileSpec>& Schemas() {
  // Built once, on the first call; initialisation of a function-local static is thread-safe. The
  // object is allocated and never deleted, so no destructor runs at exit and references to it stay
  // valid throughout. A schema change needs its row at the same position as in the .proto file.
  // Adding or removing a record also changes the total at the end of
  // EveryRecordAndFieldAsDeclared, and a new file needs an entry in the case list of FileHeaders
  // as well.
  static const auto* kSchemas = new std::vector<FileSpec>{
      {"account.proto",
       {
           {"Account",
            {
                {"currency", 1, "int32", false, false},
                {"balance", 2, "int64", false, false},
                {"frozen", 3, "int64", false, false},
                {"addr", 4, "string", false, false},
            }},
           {"ReceiptExecAccountTransfer",
            {
                {"execAddr", 1, "string", false, false},
                {"prev", 2, "Account", false, false},
                {"current", 3, "Account", false, false},
            }},
           {"ReceiptAccountTransfer",
            {
                {"prev", 1, "Account", false, false},
                {"current", 2, "Account", false, false},
            }},
           {"ReceiptAccountMint",
            {
                {"prev", 1, "Account", false, false},
                {"current", 2, "Account", false, false},
            }},
           {"ReceiptAccountBurn",
            {
                {"prev", 1, "Account", false, false},
                {"current", 2, "Account", false, false},
            }},
           {"ReqBalance",
            {
                {"addresses", 1, "string", true, false},
                {"execer", 2, "string", false, false},
                {"stateHash", 3, "string", false, false},
                {"asset_exec", 4, "string", false, false},
                {"asset_symbol", 5, "string", false, false},
            }},
           {"Accounts",
            {
                {"acc", 1, "Account", true, false},
            }},
           {"ExecAccount",
            {
                {"execer", 1, "string", false, false},
                {"account", 2, "Account", false, false},
            }},
           {"AllExecBalance",
            {
                {"addr", 1, "string", false, false},
                {"ExecAccount", 2, "ExecAccount", true, false},
            }},
           {"ReqAllExecBalance",
            {
                {"addr", 1, "string", false, false},
                {"execer", 2, "string", false, false},
                {"stateHash", 3, "string", false, false},
                {"asset_exec", 4, "string", false, false},
                {"asset_symbol", 5, "string", false, false},
            }},
       }},
      {"blockchain.proto",
       {
           {"Header",
            {
                {"version", 1, "int64", false, false},
                {"parentHash", 2, "bytes", false, false},
                {"txHash", 3, "bytes", false, false},
                {"stateHash", 4, "bytes", false, false},
                {"height", 5, "int64", false, false},
                {"blockTime", 6, "int64", false, false},
                {"txCount", 9, "int64", false, false},
                {"hash", 10, "bytes", false, false},
                {"difficulty", 11, "uint32", false, false},
                {"signature", 8, "Signature", false, false},
            }},
           {"Block",
            {
                {"version", 1, "int64", false, false},
                {"parentHash", 2, "bytes", false, false},
                {"txHash", 3, "bytes", false, false},
                {"stateHash", 4, "bytes", false, false},
                {"height", 5, "int64", false, false},
                {"blockTime", 6, "int64", false, false},
                {"difficulty", 11, "uint32", false, false},
                {"mainHash", 12, "bytes", false, false},
                {"mainHeight", 13, "int64", false, false},
                {"signature", 8, "Signature", false, false},
                {"txs", 7, "Transaction", true, false},
            }},
           {"Blocks",
            {
                {"items", 1, "Block", true, false},
            }},
           {"BlockSeqCB",
            {
                {"name", 1, "string", false, false},
                {"URL", 2, "string", false, false},
                {"encode", 3, "string", false, false},
                {"isHeader", 4, "bool", false, false},
                {"lastSequence", 5, "int64", false, false},
                {"lastHeight", 6, "int64", false, false},
                {"lastBlockHash", 7, "string", false, false},
            }},
           {"BlockSeqCBs",
            {
                {"items", 1, "BlockSeqCB", true, false},
            }},
           {"BlockSeq",
            {
                {"num", 1, "int64", false, false},
                {"seq", 2, "BlockSequence", false, false},
                {"detail", 3, "BlockDetail", false, false},
            }},
           {"BlockSeqs",
            {
                {"seqs", 1, "BlockSeq", true, false},
            }},
           {"BlockPid",
            {
                {"pid", 1, "string", false, false},
                {"block", 2, "Block", false, false},
            }},
           {"BlockDetails",
            {
                {"items", 1, "BlockDetail", true, false},
            }},
           {"Headers",
            {
                {"items", 1, "Header", true, false},
            }},
           {"HeadersPid",
            {
                {"pid", 1, "string", false, false},
                {"headers", 2, "Headers", false, false},
            }},
           {"BlockOverview",
            {
                {"head", 1, "Header", false, false},
                {"txCount", 2, "int64", false, false},
                {"txHashes", 3, "bytes", true, false},
            }},
           {"BlockDetail",
            {
                {"block", 1, "Block", false, false},
                {"receipts", 2, "ReceiptData", true, false},
                {"KV", 3, "KeyValue", true, false},
                {"prevStatusHash", 4, "bytes", false, false},
            }},
           {"Receipts",
            {
                {"receipts", 1, "Receipt", true, false},
            }},
           {"PrivacyKV",
            {
                {"privacyKVToken", 1, "PrivacyKVToken", true, false},
            }},
           {"PrivacyKVToken",
            {
                {"token", 1, "string", false, false},
                {"txIndex", 2, "int32", false, false},
                {"txhash", 3, "bytes", false, false},
                {"KV", 4, "KeyValue", true, false},
            }},
           {"ReceiptsAndPrivacyKV",
            {
                {"receipts", 1, "Receipts", false, false},
                {"privacyKV", 2, "PrivacyKV", false, false},
            }},
           {"ReceiptCheckTxList",
            {
                {"errs", 1, "string", true, false},
            }},
           {"ChainStatus",
            {
                {"currentHeight", 1, "int64", false, false},
                {"mempoolSize", 2, "int64", false, false},
                {"msgQueueSize", 3, "int64", false, false},
            }},
           {"ReqBlocks",
            {
                {"start", 1, "int64", false, false},
                {"end", 2, "int64", false, false},
                {"isDetail", 3, "bool", false, false},
                {"pid", 4, "string", true, false},
            }},
           {"MempoolSize",
            {
                {"size", 1, "int64", false, false},
            }},
           {"ReplyBlockHeight",
            {
                {"height", 1, "int64", false, false},
            }},
           {"BlockBody",
            {
                {"txs", 1, "Transaction", true, false},
                {"receipts", 2, "ReceiptData", true, false},
                {"mainHash", 3, "bytes", false, false},
                {"mainHeight", 4, "int64", false, false},
                {"hash", 5, "bytes", false, false},
                {"height", 6, "int64", false, false},
            }},
           {"IsCaughtUp",
            {
                {"Iscaughtup", 1, "bool", false, false},
            }},
           {"IsNtpClockSync",
            {
                {"isntpclocksync", 1, "bool", false, false},
            }},
           {"ChainExecutor",
            {
                {"driver", 1, "string", false, false},
                {"funcName", 2, "string", false, false},
                {"stateHash", 3, "bytes", false, false},
                {"param", 4, "bytes", false, false},
                {"extra", 5, "bytes", false, false},
            }},
           {"BlockSequence",
            {
                {"Hash", 1, "bytes", false, false},
                {"Type", 2, "int64", false, false},
            }},
           {"BlockSequences",
            {
                {"items", 1, "BlockSequence", true, false},
            }},
           {"Sequence",
            {
                {"Hash", 1, "bytes", false, false},
                {"Type", 2, "int64", false, false},
                {"sequence", 3, "int64", false, false},
                {"height", 4, "int64", false, false},
            }},
           {"ReplyAddSeqCallback",
            {
                {"isOk", 1, "bool", false, false},
                {"msg", 2, "bytes", false, false},
                {"seqs", 3, "Sequence", true, false},
            }},
           {"ParaChainBlockDetail",
            {
                {"blockdetail", 1, "BlockDetail", false, false},
                {"sequence", 2, "int64", false, false},
                {"isSync", 3, "bool", false, false},
            }},
           {"ParaTxDetails",
            {
                {"items", 1, "ParaTxDetail", true, false},
            }},
           {"ParaTxDetail",
            {
                {"type", 1, "int64", false, false},
                {"header", 2, "Header", false, false},
                {"txDetails", 3, "TxDetail", true, false},
                {"childHash", 4, "bytes", false, false},
                {"index", 5, "uint32", false, false},
                {"proofs", 6, "bytes", true, false},
            }},
           {"TxDetail",
            {
                {"index", 1, "uint32", false, false},
                {"tx", 2, "Transaction", false, false},
                {"receipt", 3, "ReceiptData", false, false},
                {"proofs", 4, "bytes", true, false},
            }},
           {"ReqParaTxByTitle",
            {
                {"start", 1, "int64", false, false},
                {"end", 2, "int64", false, false},
                {"title", 3, "string", false, false},
                {"isSeq", 4, "bool", false, false},
            }},
           {"FileHeader",
            {
                {"startHeight", 1, "int64", false, false},
                {"driver", 2, "string", false, false},
                {"title", 3, "string", false, false},
                {"testNet", 4, "bool", false, false},
            }},
           {"EndBlock",
            {
                {"height", 1, "int64", false, false},
                {"hash", 2, "bytes", false, false},
            }},
           {"HeaderSeq",
            {
                {"num", 1, "int64", false, false},
                {"seq", 2, "BlockSequence", false, false},
                {"header", 3, "Header", false, false},
            }},
           {"HeaderSeqs",
            {
                {"seqs", 1, "HeaderSeq", true, false},
            }},
           {"HeightPara",
            {
                {"height", 1, "int64", false, false},
                {"title", 2, "string", false, false},
                {"hash", 3, "bytes", false, false},
                {"childHash", 4, "bytes", false, false},
                {"startIndex", 5, "int32", false, false},
                {"childHashIndex", 6, "uint32", false, false},
                {"txCount", 7, "int32", false, false},
            }},
           {"HeightParas",
            {
                {"items", 1, "HeightPara", true, false},
            }},
           {"ChildChain",
            {
                {"title", 1, "string", false, false},
                {"startIndex", 2, "int32", false, false},
                {"childHash", 3, "bytes", false, false},
                {"txCount", 4, "int32", false, false},
            }},
           {"ReqHeightByTitle",
            {
                {"height", 1, "int64", false, false},
                {"title", 2, "string", false, false},
                {"count", 3, "int32", false, false},
                {"direction", 4, "int32", false, false},
            }},
           {"ReplyHeightByTitle",
            {
                {"title", 1, "string", false, false},
                {"items", 2, "BlockInfo", true, false},
            }},
           {"BlockInfo",
            {
                {"height", 1, "int64", false, false},
                {"hash", 2, "bytes", false, false},
            }},
           {"ReqParaTxByHeight",
            {
                {"items", 1, "int64", true, false},
                {"title", 2, "string", false, false},
            }},
       }},
      {"common.proto",
       {
           {"Reply",
            {
                {"isOk", 1, "bool", false, false},
                {"msg", 2, "bytes", false, false},
            }},
           {"ReqString",
            {
                {"data", 1, "string", false, false},
            }},
           {"ReplyString",
            {
                {"data", 1, "string", false, false},
            }},
           {"ReplyStrings",
            {
                {"datas", 1, "string", true, false},
            }},
           {"ReqInt",
            {
                {"height", 1, "int64", false, false},
            }},
           {"Int64",
            {
                {"data", 1, "int64", false, false},
            }},
           {"ReqHash",
            {
                {"hash", 1, "bytes", false, false},
                {"upgrade", 2, "bool", false, false},
            }},
           {"ReplyHash",
            {
                {"hash", 1, "bytes", false, false},
            }},
           {"ReqNil", {}},
           {"ReqHashes",
            {
                {"hashes", 1, "bytes", true, false},
            }},
           {"ReplyHashes",
            {
                {"hashes", 1, "bytes", true, false},
            }},
           {"KeyValue",
            {
                {"key", 1, "bytes", false, false},
                {"value", 2, "bytes", false, false},
            }},
           {"TxHash",
            {
                {"hash", 1, "string", false, false},
            }},
           {"TimeStatus",
            {
                {"ntpTime", 1, "string", false, false},
                {"localTime", 2, "string", false, false},
                {"diff", 3, "int64", false, false},
            }},
           {"ReqKey",
            {
                {"key", 1, "bytes", false, false},
            }},
           {"ReqRandHash",
            {
                {"execName", 1, "string", false, false},
                {"height", 2, "int64", false, false},
                {"blockNum", 3, "int64", false, false},
                {"hash", 4, "bytes", false, false},
            }},
           {"VersionInfo",
            {
                {"title", 1, "string", false, false},
                {"app", 2, "string", false, false},
                {"quarnel", 3, "string", false, false},
                {"localDb", 4, "string", false, false},
            }},
       }},
      {"db.proto",
       {
           {"LeafNode",
            {
                {"key", 1, "bytes", false, false},
                {"value", 2, "bytes", false, false},
                {"height", 3, "int32", false, false},
                {"size", 4, "int32", false, false},
            }},
           {"InnerNode",
            {
                {"leftHash", 1, "bytes", false, false},
                {"rightHash", 2, "bytes", false, false},
                {"height", 3, "int32", false, false},
                {"size", 4, "int32", false, false},
            }},
           {"MAVLProof",
            {
                {"leafHash", 1, "bytes", false, false},
                {"innerNodes", 2, "InnerNode", true, false},
                {"rootHash", 3, "bytes", false, false},
            }},
           {"StoreNode",
            {
                {"key", 1, "bytes", false, false},
                {"value", 2, "bytes", false, false},
                {"leftHash", 3, "bytes", false, false},
                {"rightHash", 4, "bytes", false, false},
                {"height", 5, "int32", false, false},
                {"size", 6, "int32", false, false},
            }},
           {"LocalDBSet",
            {
                {"KV", 2, "KeyValue", true, false},
                {"txid", 5, "int64", false, false},
            }},
           {"LocalDBList",
            {
                {"prefix", 1, "bytes", false, false},
                {"key", 2, "bytes", false, false},
                {"direction", 3, "int32", false, false},
                {"count", 4, "int32", false, false},
                {"txid", 5, "int64", false, false},
            }},
           {"LocalDBGet",
            {
                {"keys", 2, "bytes", true, false},
                {"txid", 5, "int64", false, false},
            }},
           {"LocalReplyValue",
            {
                {"values", 2, "bytes", true, false},
            }},
           {"StoreSet",
            {
                {"stateHash", 1, "bytes", false, false},
                {"KV", 2, "KeyValue", true, false},
                {"height", 3, "int64", false, false},
            }},
           {"StoreDel",
            {
                {"stateHash", 1, "bytes", false, false},
                {"height", 2, "int64", false, false},
            }},
           {"StoreSetWithSync",
            {
                {"storeset", 1, "StoreSet", false, false},
                {"sync", 2, "bool", false, false},
                {"upgrade", 3, "bool", false, false},
            }},
           {"StoreGet",
            {
                {"stateHash", 1, "bytes", false, false},
                {"keys", 2, "bytes", true, false},
            }},
           {"StoreReplyValue",
            {
                {"values", 2, "bytes", true, false},
            }},
           {"StoreList",
            {
                {"stateHash", 1, "bytes", false, false},
                {"start", 2, "bytes", false, false},
                {"end", 3, "bytes", false, false},
                {"suffix", 4, "bytes", false, false},
                {"count", 5, "int64", false, false},
                {"mode", 6, "int64", false, false},
            }},
           {"StoreListReply",
            {
                {"start", 1, "bytes", false, false},
                {"end", 2, "bytes", false, false},
                {"suffix", 3, "bytes", false, false},
                {"count", 4, "int64", false, false},
                {"num", 5, "int64", false, false},
                {"mode", 6, "int64", false, false},
                {"nextKey", 7, "bytes", false, false},
                {"keys", 8, "bytes", true, false},
                {"values", 9, "bytes", true, false},
            }},
           {"PruneData",
            {
                {"hashs", 1, "bytes", true, false},
            }},
           {"StoreValuePool",
            {
                {"values", 1, "bytes", true, false},
            }},
       }},
      {"executor.proto",
       {
           {"Genesis",
            {
                {"isrun", 1, "bool", false, false},
            }},
           {"ExecTxList",
            {
                {"stateHash", 1, "bytes", false, false},
                {"parentHash", 7, "bytes", false, false},
                {"mainHash", 8, "bytes", false, false},
                {"mainHeight", 9, "int64", false, false},
                {"blockTime", 3, "int64", false, false},
                {"height", 4, "int64", false, false},
                {"difficulty", 5, "uint64", false, false},
                {"isMempool", 6, "bool", false, false},
                {"txs", 2, "Transaction", true, false},
            }},
           {"Query",
            {
                {"execer", 1, "bytes", false, false},
                {"funcName", 2, "string", false, false},
                {"payload", 3, "bytes", false, false},
            }},
           {"CreateTxIn",
            {
                {"execer", 1, "bytes", false, false},
                {"actionName", 2, "string", false, false},
                {"payload", 3, "bytes", false, false},
            }},
           {"ArrayConfig",
            {
                {"value", 3, "string", true, false},
            }},
           {"StringConfig",
            {
                {"value", 3, "string", false, false},
            }},
           {"Int32Config",
            {
                {"value", 3, "int32", false, false},
            }},
           {"ConfigItem",
            {
                {"key", 1, "string", false, false},
                {"addr", 2, "string", false, false},
                {"arr", 3, "ArrayConfig", false, true},
                {"str", 4, "StringConfig", false, true},
                {"int", 5, "Int32Config", false, true},
                {"Ty", 11, "int32", false, false},
            }},
           {"ModifyConfig",
            {
                {"key", 1, "string", false, false},
                {"value", 2, "string", false, false},
                {"op", 3, "string", false, false},
                {"addr", 4, "string", false, false},
            }},
           {"ReceiptConfig",
            {
                {"prev", 1, "ConfigItem", false, false},
                {"current", 2, "ConfigItem", false, false},
            }},
           {"ReplyConfig",
            {
                {"key", 1, "string", false, false},
                {"value", 2, "string", false, false},
            }},
           {"HistoryCertStore",
            {
                {"rootcerts", 1, "bytes", true, false},
                {"intermediateCerts", 2, "bytes", true, false},
                {"revocationList", 3, "bytes", true, false},
                {"curHeigth", 4, "int64", false, false},
                {"nxtHeight", 5, "int64", false, false},
            }},
       }},
      {"p2p.proto",
       {
           {"P2PGetPeerInfo",
            {
                {"version", 1, "int32", false, false},
            }},
           {"P2PPeerInfo",
            {
                {"addr", 1, "string", false, false},
                {"port", 2, "int32", false, false},
                {"name", 3, "string", false, false},
                {"mempoolSize", 4, "int32", false, false},
                {"header", 5, "Header", false, false},
            }},
           {"P2PVersion",
            {
                {"version", 1, "int32", false, false},
                {"service", 2, "int64", false, false},
                {"timestamp", 3, "int64", false, false},
                {"addrRecv", 4, "string", false, false},
                {"addrFrom", 5, "string", false, false},
                {"nonce", 6, "int64", false, false},
                {"userAgent", 7, "string", false, false},
                {"startHeight", 8, "int64", false, false},
            }},
           {"P2PVerAck",
            {
                {"version", 1, "int32", false, false},
                {"service", 2, "int64", false, false},
                {"nonce", 3, "int64", false, false},
            }},
           {"P2PPing",
            {
                {"nonce", 1, "int64", false, false},
                {"addr", 2, "string", false, false},
                {"port", 3, "int32", false, false},
                {"sign", 4, "Signature", false, false},
            }},
           {"P2PPong",
            {
                {"nonce", 1, "int64", false, false},
            }},
           {"P2PGetAddr",
            {
                {"nonce", 1, "int64", false, false},
            }},
           {"P2PAddr",
            {
                {"nonce", 1, "int64", false, false},
                {"addrlist", 2, "string", true, false},
            }},
           {"P2PAddrList",
            {
                {"nonce", 1, "int64", false, false},
                {"peerinfo", 2, "P2PPeerInfo", true, false},
            }},
           {"P2PExternalInfo",
            {
                {"addr", 1, "string", false, false},
                {"isoutside", 2, "bool", false, false},
            }},
           {"P2PGetBlocks",
            {
                {"version", 1, "int32", false, false},
                {"startHeight", 2, "int64", false, false},
                {"endHeight", 3, "int64", false, false},
            }},
           {"P2PGetMempool",
            {
                {"version", 1, "int32", false, false},
            }},
           {"P2PInv",
            {
                {"invs", 1, "Inventory", true, false},
            }},
           {"Inventory",
            {
                {"ty", 1, "int32", false, false},
                {"hash", 2, "bytes", false, false},
                {"height", 3, "int64", false, false},
            }},
           {"P2PGetData",
            {
                {"version", 1, "int32", false, false},
                {"invs", 2, "Inventory", true, false},
            }},
           {"P2PRoute",
            {
                {"TTL", 1, "int32", false, false},
            }},
           {"P2PTx",
            {
                {"tx", 1, "Transaction", false, false},
                {"route", 2, "P2PRoute", false, false},
            }},
           {"P2PBlock",
            {
                {"block", 1, "Block", false, false},
            }},
           {"LightBlock",
            {
                {"size", 1, "int64", false, false},
                {"header", 2, "Header", false, false},
                {"minerTx", 3, "Transaction", false, false},
                {"sTxHashes", 4, "string", true, false},
            }},
           {"LightTx",
            {
                {"txHash", 1, "bytes", false, false},
                {"route", 2, "P2PRoute", false, false},
            }},
           {"P2PTxReq",
            {
                {"txHash", 1, "bytes", false, false},
            }},
           {"P2PBlockTxReq",
            {
                {"blockHash", 1, "string", false, false},
                {"txIndices", 2, "int32", true, false},
            }},
           {"P2PBlockTxReply",
            {
                {"blockHash", 1, "string", false, false},
                {"txIndices", 2, "int32", true, false},
                {"txs", 3, "Transaction", true, false},
            }},
           {"P2PQueryData",
            {
                {"txReq", 1, "P2PTxReq", false, true},
                {"blockTxReq", 2, "P2PBlockTxReq", false, true},
            }},
           {"Versions",
            {
                {"p2pversion", 1, "int32", false, false},
                {"softversion", 2, "string", false, false},
                {"peername", 3, "string", false, false},
            }},
           {"BroadCastData",
            {
                {"tx", 1, "P2PTx", false, true},
                {"block", 2, "P2PBlock", false, true},
                {"ping", 3, "P2PPing", false, true},
                {"version", 4, "Versions", false, true},
                {"ltTx", 5, "LightTx", false, true},
                {"ltBlock", 6, "LightBlock", false, true},
                {"query", 7, "P2PQueryData", false, true},
                {"blockRep", 8, "P2PBlockTxReply", false, true},
            }},
           {"P2PGetHeaders",
            {
                {"version", 1, "int32", false, false},
                {"startHeight", 2, "int64", false, false},
                {"endHeight", 3, "int64", false, false},
            }},
           {"P2PHeaders",
            {
                {"headers", 1, "Header", true, false},
            }},
           {"InvData",
            {
                {"tx", 1, "Transaction", false, true},
                {"block", 2, "Block", false, true},
                {"ty", 3, "int32", false, false},
            }},
           {"InvDatas",
            {
                {"items", 1, "InvData", true, false},
            }},
           {"Peer",
            {
                {"addr", 1, "string", false, false},
                {"port", 2, "int32", false, false},
                {"name", 3, "string", false, false},
                {"self", 4, "bool", false, false},
                {"mempoolSize", 5, "int32", false, false},
                {"header", 6, "Header", false, false},
            }},
           {"PeerList",
            {
                {"peers", 1, "Peer", true, false},
            }},
           {"NodeNetInfo",
            {
                {"externaladdr", 1, "string", false, false},
                {"localaddr", 2, "string", false, false},
                {"service", 3, "bool", false, false},
                {"outbounds", 4, "int32", false, false},
                {"inbounds", 5, "int32", false, false},
            }},
           {"PeersReply",
            {
                {"peers", 1, "PeersInfo", true, false},
            }},
           {"PeersInfo",
            {
                {"name", 1, "string", false, false},
                {"ip", 2, "string", false, false},
                {"port", 3, "int32", false, false},
                {"softversion", 4, "string", false, false},
                {"p2pversion", 5, "int32", false, false},
            }},
       }},
      {"pbft.proto",
       {
           {"Operation",
            {
                {"value", 1, "Block", false, false},
            }},
           {"Checkpoint",
            {
                {"sequence", 1, "uint32", false, false},
                {"digest", 2, "bytes", false, false},
            }},
           {"Entry",
            {
                {"sequence", 1, "uint32", false, false},
                {"digest", 2, "bytes", false, false},
                {"view", 3, "uint32", false, false},
            }},
           {"ViewChange",
            {
                {"viewchanger", 1, "uint32", false, false},
                {"digest", 2, "bytes", false, false},
            }},
           {"Summary",
            {
                {"sequence", 1, "uint32", false, false},
                {"digest", 2, "bytes", false, false},
            }},
           {"Result",
            {
                {"value", 1, "Block", false, false},
            }},
           {"Request",
            {
                {"client", 1, "RequestClient", false, true},
                {"preprepare", 2, "RequestPrePrepare", false, true},
                {"prepare", 3, "RequestPrepare", false, true},
                {"commit", 4, "RequestCommit", false, true},
                {"checkpoint", 5, "RequestCheckpoint", false, true},
                {"viewchange", 6, "RequestViewChange", false, true},
                {"ack", 7, "RequestAck", false, true},
                {"newview", 8, "RequestNewView", false, true},
            }},
           {"RequestClient",
            {
                {"op", 1, "Operation", false, false},
                {"timestamp", 2, "string", false, false},
                {"client", 3, "string", false, false},
            }},
           {"RequestPrePrepare",
            {
                {"view", 1, "uint32", false, false},
                {"sequence", 2, "uint32", false, false},
                {"digest", 3, "bytes", false, false},
                {"replica", 4, "uint32", false, false},
            }},
           {"RequestPrepare",
            {
                {"view", 1, "uint32", false, false},
                {"sequence", 2, "uint32", false, false},
                {"digest", 3, "bytes", false, false},
                {"replica", 4, "uint32", false, false},
            }},
           {"RequestCommit",
            {
                {"view", 1, "uint32", false, false},
                {"sequence", 2, "uint32", false, false},
                {"replica", 3, "uint32", false, false},
            }},
           {"RequestCheckpoint",
            {
                {"sequence", 1, "uint32", false, false},
                {"digest", 2, "bytes", false, false},
                {"replica", 3, "uint32", false, false},
            }},
           {"RequestViewChange",
            {
                {"view", 1, "uint32", false, false},
                {"sequence", 2, "uint32", false, false},
                {"checkpoints", 3, "Checkpoint", true, false},
                {"preps", 4, "Entry", true, false},
                {"prepreps", 5, "Entry", true, false},
                {"replica", 6, "uint32", false, false},
            }},
           {"RequestAck",
            {
                {"view", 1, "uint32", false, false},
                {"replica", 2, "uint32", false, false},
                {"viewchanger", 3, "uint32", false, false},
                {"digest", 4, "bytes", false, false},
            }},
           {"RequestNewView",
            {
                {"view", 1, "uint32", false, false},
                {"viewchanges", 2, "ViewChange", true, false},
                {"summaries", 4, "Summary", true, false},
                {"replica", 5, "uint32", false, false},
            }},
           {"ClientReply",
            {
                {"view", 1, "uint32", false, false},
                {"timestamp", 2, "string", false, false},
                {"client", 3, "string", false, false},
                {"replica", 4, "uint32", false, false},
                {"result", 5, "Result", false, false},
            }},
       }},
      {"statistic.proto",
       {
           {"TotalFee",
            {
                {"fee", 1, "int64", false, false},
                {"txCount", 2, "int64", false, false},
            }},
           {"ReqGetTotalCoins",
            {
                {"symbol", 1, "string", false, false},
                {"stateHash", 2, "bytes", false, false},
                {"startKey", 3, "bytes", false, false},
                {"count", 4, "int64", false, false},
                {"execer", 5, "string", false, false},
            }},
           {"ReplyGetTotalCoins",
            {
                {"count", 1, "int64", false, false},
                {"num", 2, "int64", false, false},
                {"amount", 3, "int64", false, false},
                {"nextKey", 4, "bytes", false, false},
            }},
           {"IterateRangeByStateHash",
            {
                {"stateHash", 1, "bytes", false, false},
                {"start", 2, "bytes", false, false},
                {"end", 3, "bytes", false, false},
                {"count", 4, "int64", false, false},
            }},
           {"TotalAmount",
            {
                {"total", 1, "int64", false, false},
            }},
           {"ReqGetExecBalance",
            {
                {"symbol", 1, "string", false, false},
                {"stateHash", 2, "bytes", false, false},
                {"addr", 3, "bytes", false, false},
                {"execAddr", 4, "bytes", false, false},
                {"execer", 5, "string", false, false},
                {"count", 6, "int64", false, false},
                {"nextKey", 7, "bytes", false, false},
            }},
           {"ExecBalanceItem",
            {
                {"execAddr", 1, "bytes", false, false},
                {"frozen", 2, "int64", false, false},
                {"active", 3, "int64", false, false},
            }},
           {"ReplyGetExecBalance",
            {
                {"amount", 1, "int64", false, false},
                {"amountFrozen", 2, "int64", false, false},
                {"amountActive", 3, "int64", false, false},
                {"nextKey", 4, "bytes", false, false},
                {"items", 5, "ExecBalanceItem", true, false},
            }},
       }},
      {"transaction.proto",
       {
           {"AssetsGenesis",
            {
                {"amount", 2, "int64", false, false},
                {"returnAddress", 3, "string", false, false},
            }},
           {"AssetsTransferToExec",
            {
                {"cointoken", 1, "string", false, false},
                {"amount", 2, "int64", false, false},
                {"note", 3, "bytes", false, false},
                {"execName", 4, "string", false, false},
                {"to", 5, "string", false, false},
            }},
           {"AssetsWithdraw",
            {
                {"cointoken", 1, "string", false, false},
                {"amount", 2, "int64", false, false},
                {"note", 3, "bytes", false, false},
                {"execName", 4, "string", false, false},
                {"to", 5, "string", false, false},
            }},
           {"AssetsTransfer",
            {
                {"cointoken", 1, "string", false, false},
                {"amount", 2, "int64", false, false},
                {"note", 3, "bytes", false, false},
                {"to", 4, "string", false, false},
            }},
           {"Asset",
            {
                {"exec", 1, "string", false, false},
                {"symbol", 2, "string", false, false},
                {"amount", 3, "int64", false, false},
            }},
           {"CreateTx",
            {
                {"to", 1, "string", false, false},
                {"amount", 2, "int64", false, false},
                {"fee", 3, "int64", false, false},
                {"note", 4, "bytes", false, false},
                {"isWithdraw", 5, "bool", false, false},
                {"isToken", 6, "bool", false, false},
                {"tokenSymbol", 7, "string", false, false},
                {"execName", 8, "string", false, false},
                {"execer", 9, "string", false, false},
            }},
           {"ReWriteRawTx",
            {
                {"tx", 1, "string", false, false},
                {"to", 3, "string", false, false},
                {"expire", 4, "string", false, false},
                {"fee", 5, "int64", false, false},
                {"index", 6, "int32", false, false},
            }},
           {"CreateTransactionGroup",
            {
                {"txs", 1, "string", true, false},
            }},
           {"UnsignTx",
            {
                {"data", 1, "bytes", false, false},
            }},
           {"NoBalanceTxs",
            {
                {"txHexs", 1, "string", true, false},
                {"payAddr", 2, "string", false, false},
                {"privkey", 3, "string", false, false},
                {"expire", 4, "string", false, false},
            }},
           {"NoBalanceTx",
            {
                {"txHex", 1, "string", false, false},
                {"payAddr", 2, "string", false, false},
                {"privkey", 3, "string", false, false},
                {"expire", 4, "string", false, false},
            }},
           {"Transaction",
            {
                {"execer", 1, "bytes", false, false},
                {"payload", 2, "bytes", false, false},
                {"signature", 3, "Signature", false, false},
                {"fee", 4, "int64", false, false},
                {"expire", 5, "int64", false, false},
                {"nonce", 6, "int64", false, false},
                {"to", 7, "string", false, false},
                {"groupCount", 8, "int32", false, false},
                {"header", 9, "bytes", false, false},
                {"next", 10, "bytes", false, false},
            }},
           {"Transactions",
            {
                {"txs", 1, "Transaction", true, false},
            }},
           {"RingSignature",
            {
                {"items", 1, "RingSignatureItem", true, false},
            }},
           {"RingSignatureItem",
            {
                {"pubkey", 1, "bytes", true, false},
                {"signature", 2, "bytes", true, false},
            }},
           {"Signature",
            {
                {"ty", 1, "int32", false, false},
                {"pubkey", 2, "bytes", false, false},
                {"signature", 3, "bytes", false, false},
            }},
           {"AddrOverview",
            {
                {"reciver", 1, "int64", false, false},
                {"balance", 2, "int64", false, false},
                {"txCount", 3, "int64", false, false},
            }},
           {"ReqAddr",
            {
                {"addr", 1, "string", false, false},
                {"flag", 2, "int32", false, false},
                {"count", 3, "int32", false, false},
                {"direction", 4, "int32", false, false},
                {"height", 5, "int64", false, false},
                {"index", 6, "int64", false, false},
            }},
           {"ReqPrivacy",
            {
                {"count", 1, "int32", false, false},
                {"direction", 2, "int32", false, false},
                {"height", 3, "int64", false, false},
            }},
           {"HexTx",
            {
                {"tx", 1, "string", false, false},
            }},
           {"ReplyTxInfo",
            {
                {"hash", 1, "bytes", false, false},
                {"height", 2, "int64", false, false},
                {"index", 3, "int64", false, false},
                {"assets", 4, "Asset", true, false},
            }},
           {"ReqTxList",
            {
                {"count", 1, "int64", false, false},
            }},
           {"ReplyTxList",
            {
                {"txs", 1, "Transaction", true, false},
            }},
           {"ReqGetMempool",
            {
                {"isAll", 1, "bool", false, false},
            }},
           {"ReqProperFee",
            {
                {"txCount", 1, "int32", false, false},
                {"txSize", 2, "int32", false, false},
            }},
           {"ReplyProperFee",
            {
                {"properFee", 1, "int64", false, false},
            }},
           {"TxHashList",
            {
                {"hashes", 1, "bytes", true, false},
                {"count", 2, "int64", false, false},
                {"expire", 3, "int64", true, false},
            }},
           {"ReplyTxInfos",
            {
                {"txInfos", 1, "ReplyTxInfo", true, false},
            }},
           {"ReceiptLog",
            {
                {"ty", 1, "int32", false, false},
                {"log", 2, "bytes", false, false},
            }},
           {"Receipt",
            {
                {"ty", 1, "int32", false, false},
                {"KV", 2, "KeyValue", true, false},
                {"logs", 3, "ReceiptLog", true, false},
            }},
           {"ReceiptData",
            {
                {"ty", 1, "int32", false, false},
                {"logs", 3, "ReceiptLog", true, false},
            }},
           {"TxResult",
            {
                {"height", 1, "int64", false, false},
                {"index", 2, "int32", false, false},
                {"tx", 3, "Transaction", false, false},
                {"receiptdate", 4, "ReceiptData", false, false},
                {"blocktime", 5, "int64", false, false},
                {"actionName", 6, "string", false, false},
            }},
           {"TransactionDetail",
            {
                {"tx", 1, "Transaction", false, false},
                {"receipt", 2, "ReceiptData", false, false},
                {"proofs", 3, "bytes", true, false},
                {"height", 4, "int64", false, false},
                {"index", 5, "int64", false, false},
                {"blocktime", 6, "int64", false, false},
                {"amount", 7, "int64", false, false},
                {"fromaddr", 8, "string", false, false},
                {"actionName", 9, "string", false, false},
                {"assets", 10, "Asset", true, false},
                {"txProofs", 11, "TxProof", true, false},
            }},
           {"TransactionDetails",
            {
                {"txs", 1, "TransactionDetail", true, false},
            }},
           {"ReqAddrs",
            {
                {"addrs", 1, "string", true, false},
            }},
           {"ReqDecodeRawTransaction",
            {
                {"txHex", 1, "string", false, false},
            }},
           {"UserWrite",
            {
                {"topic", 1, "string", false, false},
                {"content", 2, "string", false, false},
            }},
           {"UpgradeMeta",
            {
                {"starting", 1, "bool", false, false},
                {"version", 2, "string", false, false},
                {"height", 3, "int64", false, false},
            }},
           {"ReqTxHashList",
            {
                {"hashes", 1, "string", true, false},
                {"isShortHash", 2, "bool", false, false},
            }},
           {"TxProof",
            {
                {"proofs", 1, "bytes", true, false},
                {"index", 2, "uint32", false, false},
                {"rootHash", 3, "bytes", false, false},
            }},
       }},
      {"wallet.proto",
       {
           {"WalletTxDetail",
            {
                {"tx", 1, "Transaction", false, false},
                {"receipt", 2, "ReceiptData", false, false},
                {"height", 3, "int64", false, false},
                {"index", 4, "int64", false, false},
                {"blocktime", 5, "int64", false, false},
                {"amount", 6, "int64", false, false},
                {"fromaddr", 7, "string", false, false},
                {"txhash", 8, "bytes", false, false},
                {"actionName", 9, "string", false, false},
                {"payload", 10, "bytes", false, false},
            }},
           {"WalletTxDetails",
            {
                {"txDetails", 1, "WalletTxDetail", true, false},
            }},
           {"WalletAccountStore",
            {
                {"privkey", 1, "string", false, false},
                {"label", 2, "string", false, false},
                {"addr", 3, "string", false, false},
                {"timeStamp", 4, "string", false, false},
            }},
           {"WalletPwHash",
            {
                {"pwHash", 1, "bytes", false, false},
                {"randstr", 2, "string", false, false},
            }},
           {"WalletStatus",
            {
                {"isWalletLock", 1, "bool", false, false},
                {"isAutoMining", 2, "bool", false, false},
                {"isHasSeed", 3, "bool", false, false},
                {"isTicketLock", 4, "bool", false, false},
            }},
           {"WalletAccounts",
            {
                {"wallets", 1, "WalletAccount", true, false},
            }},
           {"WalletAccount",
            {
                {"acc", 1, "Account", false, false},
                {"label", 2, "string", false, false},
            }},
           {"WalletUnLock",
            {
                {"passwd", 1, "string", false, false},
                {"timeout", 2, "int64", false, false},
                {"walletOrTicket", 3, "bool", false, false},
            }},
           {"GenSeedLang",
            {
                {"lang", 1, "int32", false, false},
            }},
           {"GetSeedByPw",
            {
                {"passwd", 1, "string", false, false},
            }},
           {"SaveSeedByPw",
            {
                {"seed", 1, "string", false, false},
                {"passwd", 2, "string", false, false},
            }},
           {"ReplySeed",
            {
                {"seed", 1, "string", false, false},
            }},
           {"ReqWalletSetPasswd",
            {
                {"oldPass", 1, "string", false, false},
                {"newPass", 2, "string", false, false},
            }},
           {"ReqNewAccount",
            {
                {"label", 1, "string", false, false},
            }},
           {"ReqWalletTransactionList",
            {
                {"fromTx", 1, "bytes", false, false},
                {"count", 2, "int32", false, false},
                {"direction", 3, "int32", false, false},
            }},
           {"ReqWalletImportPrivkey",
            {
                {"privkey", 1, "string", false, false},
                {"label", 2, "string", false, false},
            }},
           {"ReqWalletSendToAddress",
            {
                {"from", 1, "string", false, false},
                {"to", 2, "string", false, false},
                {"amount", 3, "int64", false, false},
                {"note", 4, "string", false, false},
                {"isToken", 5, "bool", false, false},
                {"tokenSymbol", 6, "string", false, false},
            }},
           {"ReqWalletSetFee",
            {
                {"amount", 1, "int64", false, false},
            }},
           {"ReqWalletSetLabel",
            {
                {"addr", 1, "string", false, false},
                {"label", 2, "string", false, false},
            }},
           {"ReqWalletMergeBalance",
            {
                {"to", 1, "string", false, false},
            }},
           {"ReqTokenPreCreate",
            {
                {"creator_addr", 1, "string", false, false},
                {"name", 2, "string", false, false},
                {"symbol", 3, "string", false, false},
                {"introduction", 4, "string", false, false},
                {"owner_addr", 5, "string", false, false},
                {"total", 6, "int64", false, false},
                {"price", 7, "int64", false, false},
            }},
           {"ReqTokenFinishCreate",
            {
                {"finisher_addr", 1, "string", false, false},
                {"symbol", 2, "string", false, false},
                {"owner_addr", 3, "string", false, false},
            }},
           {"ReqTokenRevokeCreate",
            {
                {"revoker_addr", 1, "string", false, false},
                {"symbol", 2, "string", false, false},
                {"owner_addr", 3, "string", false, false},
            }},
           {"ReqModifyConfig",
            {
                {"key", 1, "string", false, false},
                {"op", 2, "string", false, false},
                {"value", 3, "string", false, false},
                {"modifier", 4, "string", false, false},
            }},
           {"ReqSignRawTx",
            {
                {"addr", 1, "string", false, false},
                {"privkey", 2, "string", false, false},
                {"txHex", 3, "string", false, false},
                {"expire", 4, "string", false, false},
                {"index", 5, "int32", false, false},
                {"token", 7, "string", false, false},
                {"fee", 8, "int64", false, false},
                {"newToAddr", 10, "string", false, false},
            }},
           {"ReplySignRawTx",
            {
                {"txHex", 1, "string", false, false},
            }},
           {"ReportErrEvent",
            {
                {"frommodule", 1, "string", false, false},
                {"tomodule", 2, "string", false, false},
                {"error", 3, "string", false, false},
            }},
           {"Int32",
            {
                {"data", 1, "int32", false, false},
            }},
           {"ReqAccountList",
            {
                {"withoutBalance", 1, "bool", false, false},
            }},
       }},
  };
  // Returned by reference, so the tests that loop over the table share one copy of it and must not
  // try to change it.
  return *kSchemas;
}

// Finds a compiled schema by file name, or returns null when no such file is registered. Callers
// assert on the result before using it. The descriptor belongs to the pool and must not be
// deleted.
const FileDescriptor* File(const std::string& name) {
  // The generated pool holds the schemas whose generated code is linked into this binary. The
  // tests therefore check what was compiled in and do not read any .proto file from disk, so an
  // edited schema shows up here after it has been regenerated and rebuilt.
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

// Gives the type in the spelling used by FieldSpec::type. It looks at the element type alone: for
// a list of int64 it returns "int64", the same as for a single one, and the caller checks
// repetition separately.
std::string TypeOf(const FieldDescriptor* f) {
  // Message fields need their own branch, since type_name() would return the word "message" for
  // all of them and a field switched from Header to Block would go unnoticed.
  if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
    // The simple name drops the package: a field of type types.Signature yields "Signature".
    // message_type() is null for scalar fields, so this call depends on the check above.
    return f->message_type()->name();
  }
  // The schema language's own keyword, such as "int32", "uint64", "bool" or "bytes". An enum field
  // would give "enum", which no row uses, so introducing one fails the type comparison.
  return f->type_name();
}

// Walks the expected table and the descriptors side by side: files by name, then records and
// fields by index. Counts are compared before indexing, so a differing count stops the whole test
// at that point, while a wrong name, number or type is reported and the walk goes on. Because
// pairing is by position, swapping two records in a schema without swapping their rows reports
// both of them, along with their fields if the counts happen to agree.
TEST(SchemaTest, EveryRecordAndFieldAsDeclared) {
  // Sums the table's records over the files, for the check of the grand total after the loop.
  size_t records = 0;
  for (const FileSpec& fs : Schemas()) {
    // Adds the file name to any failure reported until the end of this iteration. Together with
    // the traces for record and field below, it turns a bare mismatch into a place, for example
    // p2p.proto, InvData, ty.
    SCOPED_TRACE(fs.file);
    // Looked up by name, so the order of files in the table has no effect on the result, unlike
    // the order of records and fields.
    const FileDescriptor* file = File(fs.file);
    // An assertion and not an expectation, because the next line dereferences the pointer. It
    // leaves the test function, so files later in the table are not examined in that run.
    ASSERT_NE(file, nullptr);
    // Has to hold before the loop below, which uses the table's size as its bound and would
    // otherwise ask the descriptor for a message it does not have. It also catches a record that
    // was added to the schema but has no row. The cast avoids comparing a signed count with an
    // unsigned size.
    ASSERT_EQ(file->message_type_count(), static_cast<int>(fs.records.size()));
    // Counted after the assertion, so the number added is the row count and the compiled message
    // count at once.
    records += fs.records.size();
    // Bounded by the table; the assertion above makes this the descriptor's bound too.
    for (size_t i = 0; i < fs.records.size(); ++i) {
      const RecordSpec& rs = fs.records[i];
      // message_type(i) returns top-level messages in the order the file declares them. That is
      // what makes the index of a row meaningful: in account.proto index 0 is Account and index 5
      // is ReqBalance.
      const Descriptor* d = file->message_type(static_cast<int>(i));
      // Nested inside the file's trace and dropped at the end of each record, so a failure never
      // carries the name of an earlier record.
      SCOPED_TRACE(rs.name);
      // The left side is text owned by the descriptor and the right a char pointer, so characters
      // are compared, not addresses. If the names differ, the checks below still run and compare
      // this row with whatever message stands at its index.
      EXPECT_EQ(d->name(), rs.name);
      // Nothing may be declared inside a message, since the table has no place for it and it would
      // pass unseen. A map field would trip this as well, because the compiler generates a nested
      // entry message for each map.
      EXPECT_EQ(d->nested_type_count(), 0);
      // Counts enums declared inside the message. Those at file level are ruled out in
      // FileHeaders, so the two checks together leave the schemas without any enum of their own.
      EXPECT_EQ(d->enum_type_count(), 0);
      // Counts extensions declared within the scope of this message, not extensions that others
      // apply to it.
      EXPECT_EQ(d->extension_count(), 0);
      // Guards the indexing of fields below in the same way as the record count does. A field
      // missing on either side ends the test here; without the assertion a schema with one extra
      // trailing field would pass, and one with a field too few would be read out of range.
      ASSERT_EQ(d->field_count(), static_cast<int>(rs.fields.size()));
      // Set by the rows, not by the descriptor, so that the count of oneofs after the loop is
      // compared with something independent of it. It starts anew for each record.
      bool has_oneof = false;
      // Covers all fields, since the two counts are known to be equal here.
      for (size_t j = 0; j < rs.fields.size(); ++j) {
        const FieldSpec& want = rs.fields[j];
        // field(j) follows declaration order, not the numbers. In Header the row at index 9 is
        // signature with number 8, after difficulty at index 8 with number 11. Looking up by
        // number here would pair the wrong rows.
        const FieldDescriptor* f = d->field(static_cast<int>(j));
        // Shows the expected name, which is the one to search for in the table when the compiled
        // name is different.
        SCOPED_TRACE(want.name);
        // A rename leaves the binary encoding alone but changes the generated accessors and the
        // JSON name, so it has to be matched by a change of the row.
        EXPECT_EQ(f->name(), want.name);
        // Messages already stored or sent are read back by number. A renumbered field would be
        // treated as unknown in old data, even though its name and type still look right.
        EXPECT_EQ(f->number(), want.number);
        // Stricter than the binary format requires. string and bytes are encoded alike, and so are
        // int32 and int64 for small positive values, yet a switch between them fails here. The
        // table relies on this distinction: stateHash is a string in ReqBalance and bytes in
        // StoreGet, and difficulty is uint32 in Header but uint64 in ExecTxList.
        EXPECT_EQ(TypeOf(f), want.type);
        // Needed next to the type check, because TypeOf() gives the same text for one element and
        // for a list of them: Blocks.items and BlockPid.block are both "Block".
        EXPECT_EQ(f->is_repeated(), want.repeated);
        // A map is a repeated message field underneath, so it could be mistaken for an ordinary
        // list by the check before. No row can describe a map, hence the flat refusal.
        EXPECT_FALSE(f->is_map());
        // A plain proto3 scalar does not record whether it was set: an amount of 0 and an unset
        // amount are the same. Marking it optional, or moving it into a oneof, would give it
        // presence and fail here. Message fields are exempt because a singular one can be told
        // apart from an unset one anyway, and a repeated field has no presence at all.
        EXPECT_FALSE(f->has_presence() &&
                     f->type() != FieldDescriptor::TYPE_MESSAGE);
        // Both sides are bool: the pointer is null for a field outside any oneof. In ConfigItem
        // this gives true for arr, str and int and false for key, addr and Ty, so a oneof may sit
        // among ordinary fields.
        EXPECT_EQ(f->containing_oneof() != nullptr, want.in_oneof);
        // The checks inside dereference containing_oneof(), and they are chosen by the row, not by
        // the descriptor. The expectation just above reports a disagreement but does not stop the
        // test, so a row marked as a member must describe a field that really is one.
        if (want.in_oneof) {
          // One member is enough; further members of the same record set it again without effect.
          has_oneof = true;
          // All five records with a oneof, namely ConfigItem, P2PQueryData, BroadCastData, InvData
          // and Request, use this one name. Generated code derives names from it, such as
          // value_case(), so renaming it would break callers although the encoding stays the same.
          EXPECT_EQ(f->containing_oneof()->name(), "value");
          // Members are records, never bare scalars, which is why ConfigItem holds an Int32Config
          // and not an int32. A scalar member would fail the presence check above too.
          EXPECT_EQ(f->type(), FieldDescriptor::TYPE_MESSAGE);
        }
      }
      // Rejects a second oneof in a record, and also the hidden oneof that the compiler makes for
      // a scalar marked optional, since oneof_decl_count() includes those. A record with no marked
      // rows must have none.
      EXPECT_EQ(d->oneof_decl_count(), has_oneof ? 1 : 0);
    }
  }
  // The loop can't notice a file that is absent from the table, but the total can. By file it is
  // 10 + 46 + 17 + 17 + 12 + 35 + 16 + 8 + 40 + 29 = 230; leaving out statistic.proto with its 8
  // records would give 222. The number has to be updated by hand whenever a record is added or
  // removed.
  EXPECT_EQ(records, 230u);
}

// Checks what belongs to a file as a whole and has no column in the table: package, syntax,
// options, enums, imports and services. It keeps its own list of files, so a schema added to
// Schemas() is not covered here until it gets a case as well.
TEST(SchemaTest, FileHeaders) {
  // Local to this test. The strings of imports are owned copies, so that the vector can be
  // compared directly with the one collected from the descriptor.
  struct Case {
    const char* file;
    // Direct imports in the order they are written. What an import brings in by itself is not
    // repeated: executor.proto names transaction.proto but not common.proto, which
    // transaction.proto imports.
    std::vector<std::string> imports;
  };
  // The entries also fix the direction of dependencies. account.proto, common.proto and
  // statistic.proto import nothing, transaction.proto builds on common.proto, and blockchain.proto
  // on both of those. Imports in protobuf may not form a cycle, so common.proto could not start to
  // import transaction.proto.
  const Case cases[] = {
      {"account.proto", {}},
      {"blockchain.proto", {"transaction.proto", "common.proto"}},
      {"common.proto", {}},
      {"db.proto", {"common.proto"}},
      {"executor.proto", {"transaction.proto"}},
      {"p2p.proto", {"transaction.proto", "common.proto", "blockchain.proto"}},
      {"pbft.proto", {"blockchain.proto"}},
      {"statistic.proto", {}},
      {"transaction.proto", {"common.proto"}},
      {"wallet.proto",
       {"transaction.proto", "blockchain.proto", "account.proto",
        "executor.proto"}},
  };
  // The cases don't depend on one another, but a file that is not found ends the test and leaves
  // the remaining ones unchecked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const FileDescriptor* file = File(c.file);
    // Null here means that the generated code of this schema is not linked in or was registered
    // under another name; all the checks below read through the pointer.
    ASSERT_NE(file, nullptr);
    // The generated C++ classes are placed in the namespace ::types because of this package, and
    // the names expected in the tests below start with it. Another package would move the classes
    // and change the full name of each message.
    EXPECT_EQ(file->package(), "types");
    // Several other expectations rest on this syntax: scalars without presence, and number lists
    // that are packed unless the schema says otherwise. Under proto2 rules neither would hold by
    // default.
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
    // Asks that the option is set without fixing its value, so the Go import path can change
    // without touching this test.
    EXPECT_FALSE(file->options().go_package().empty());
    // File level only; enums inside messages are counted per record in
    // EveryRecordAndFieldAsDeclared. Type codes such as ReceiptLog.ty are plain int32 fields, so
    // their meaning is not stated in the schema.
    EXPECT_EQ(file->enum_type_count(), 0);
    // Starts empty for each file and stays empty for one without imports, which then equals the {}
    // of its case.
    std::vector<std::string> imports;
    // dependency_count() covers the file's own import statements and leaves out those reached
    // through another import.
    for (int i = 0; i < file->dependency_count(); ++i) {
      // The name is the path as written in the import statement, the same form File() takes, so
      // each name collected here could be looked up in turn.
      imports.push_back(file->dependency(i)->name());
    }
    // Vectors compare element by element, so the order counts: blockchain.proto must import
    // transaction.proto first and common.proto second. Reordering import statements fails here
    // although the compiled messages would stay the same.
    EXPECT_EQ(imports, c.imports);
    // The comparison yields a bool that is used as the expected count: 1 for p2p.proto and 0 for
    // the rest. One side is made a std::string because == on two char pointers would compare
    // addresses and not text.
    EXPECT_EQ(file->service_count(), c.file == std::string("p2p.proto"));
  }
}

// Only four integer lists exist in the chain's schemas, and each is packed.
TEST(SchemaTest, PackedLists) {
  // Gathers full names from the descriptors, not from the table. A set fits since only membership
  // matters: the order in which files and fields are visited drops out of the final comparison.
  std::set<std::string> packed;
  // Uses just the file name of each entry. The fields come from the compiled schema, so the rows
  // do not influence which lists are found.
  for (const FileSpec& fs : Schemas()) {
    const FileDescriptor* file = File(fs.file);
    // Stops before the null pointer is used. There is no trace in this test, so a failure here
    // does not say which file was missing.
    ASSERT_NE(file, nullptr);
    // Visits top-level messages alone. That reaches all of them, as the first test rejects nested
    // messages in these files.
    for (int i = 0; i < file->message_type_count(); ++i) {
      const Descriptor* d = file->message_type(i);
      // The index is a position in the declaration and not a field number; a loop over numbers
      // would have to deal with gaps.
      for (int j = 0; j < d->field_count(); ++j) {
        const FieldDescriptor* f = d->field(j);
        // is_packed() is false for single fields and for lists of strings, bytes or messages, so
        // only number lists can enter the set. The full name includes package and record, which
        // keeps txIndices of P2PBlockTxReq apart from the field of the same name in
        // P2PBlockTxReply.
        if (f->is_packed()) packed.insert(f->full_name());
        // Picks the lists that could be packed. CPPTYPE_STRING stands for both string and bytes,
        // whose elements carry a length of their own and can't be packed, and the same goes for
        // messages. In TxHashList this skips hashes, a list of bytes, and selects expire, a list
        // of int64. Bools, enums and floating-point numbers would be selected too.
        if (f->is_repeated() &&
            f->cpp_type() != FieldDescriptor::CPPTYPE_STRING &&
            f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
          // Names the field in the message when a list turns out not to be packed, for example
          // because the schema sets packed = false. The set comparison below would show it as
          // absent; this line tells that it exists in the other encoding.
          EXPECT_TRUE(f->is_packed()) << f->full_name();
        }
      }
    }
  }
  // Works in both directions: a new number list appears as an extra element and must be added, and
  // one that was removed or is no longer packed is missing. The order of the lines is free, as the
  // set sorts them. The outer parentheses are required, because the preprocessor would otherwise
  // split the macro's arguments at the commas inside the braces.
  EXPECT_EQ(packed, (std::set<std::string>{
                        "types.TxHashList.expire",
                        "types.ReqParaTxByHeight.items",
                        "types.P2PBlockTxReq.txIndices",
                        "types.P2PBlockTxReply.txIndices",
                    }));
}

// A name with an underscore gets a lower camel JSON name; every other field's
// JSON name is its schema name, capitals included.
TEST(SchemaTest, JsonNames) {
  // Pairs of full field name and JSON name. The rule drops the underscore and capitalises the
  // letter after it: asset_exec becomes assetExec and finisher_addr becomes finisherAddr. The
  // record is part of the key, so owner_addr, which occurs in three records, has three entries.
  const std::set<std::pair<std::string, std::string>> camel = {
      {"types.ReqBalance.asset_exec", "assetExec"},
      {"types.ReqBalance.asset_symbol", "assetSymbol"},
      {"types.ReqAllExecBalance.asset_exec", "assetExec"},
      {"types.ReqAllExecBalance.asset_symbol", "assetSymbol"},
      {"types.ReqTokenPreCreate.creator_addr", "creatorAddr"},
      {"types.ReqTokenPreCreate.owner_addr", "ownerAddr"},
      {"types.ReqTokenFinishCreate.finisher_addr", "finisherAddr"},
      {"types.ReqTokenFinishCreate.owner_addr", "ownerAddr"},
      {"types.ReqTokenRevokeCreate.revoker_addr", "revokerAddr"},
      {"types.ReqTokenRevokeCreate.owner_addr", "ownerAddr"},
  };
  // Filled from the compiled schemas in whatever order the loops reach the fields; it is compared
  // as a whole at the end, so the sorted order of the set makes that order irrelevant.
  std::set<std::pair<std::string, std::string>> seen;
  // As in PackedLists, the table supplies file names and nothing else. A field with an underscore
  // is found here even if its row were wrong.
  for (const FileSpec& fs : Schemas()) {
    const FileDescriptor* file = File(fs.file);
    // A missing schema ends the test before the final comparison, so it is not also reported as a
    // list of missing names.
    ASSERT_NE(file, nullptr);
    // No descent into nested messages is needed, for the first test allows none.
    for (int i = 0; i < file->message_type_count(); ++i) {
      const Descriptor* d = file->message_type(i);
      for (int j = 0; j < d->field_count(); ++j) {
        const FieldDescriptor* f = d->field(j);
        // Splits the fields by the one character that makes the default JSON name differ from the
        // schema name. It decides which of two checks applies: membership in the expected list, or
        // equality of the two names.
        if (f->name().find('_') != std::string::npos) {
          // Nothing is judged at this point. A wrong JSON name is stored as it is, and shows up
          // later as one unexpected pair and one missing pair.
          seen.emplace(f->full_name(), f->json_name());
        } else {
          // Holds for names that start with a capital too: KV, URL, TTL and Iscaughtup are kept as
          // they are, not turned into kv or url. It would fail if a schema gave such a field an
          // explicit json_name of its own. The full name is printed because the same short name
          // occurs in many records.
          EXPECT_EQ(f->json_name(), f->name()) << f->full_name();
        }
      }
    }
  }
  // Equality catches more than wrong spelling: a new field with an underscore fails until it is
  // listed, and a listed field that was renamed or removed fails as missing.
  EXPECT_EQ(seen, camel);
}

// Checks the one service of the schemas method by method: name, request, reply and which side
// streams. As with the records, expected and compiled methods are paired by position after their
// counts have been compared, so a new method needs its row at the same place as in p2p.proto.
TEST(SchemaTest, PeerService) {
  // One expected method, again filled by position. Each type is followed by its own stream flag,
  // so {"GetData", "P2PGetData", false, "InvDatas", true} reads as one request answered by a
  // stream of InvDatas.
  struct Method {
    const char* name;
    // Without the package, which the comparison puts in front. The same message may serve several
    // methods: P2PPing is the request of five of them.
    const char* input;
    // True when the caller sends a stream of requests, which applies to ServerStreamRead alone.
    bool input_stream;
    // The reply type may come from an imported file: Reply and ReqNil are declared in
    // common.proto, which p2p.proto imports for them.
    const char* output;
    // True when the callee answers with a stream, as in GetData and ServerStreamSend. No method
    // streams in both directions.
    bool output_stream;
  };
  // Some neighbours differ in a single column, so take care when copying rows: Version and
  // Version2 share the request P2PVersion, but the first is answered by P2PVerAck and the second
  // by P2PVersion. GetAddr and GetAddrList differ in the reply in the same way.
  const Method methods[] = {
      {"BroadCastTx", "P2PTx", false, "Reply", false},
      {"BroadCastBlock", "P2PBlock", false, "Reply", false},
      {"Ping", "P2PPing", false, "P2PPong", false},
      {"GetAddr", "P2PGetAddr", false, "P2PAddr", false},
      {"GetAddrList", "P2PGetAddr", false, "P2PAddrList", false},
      {"Version", "P2PVersion", false, "P2PVerAck", false},
      {"Version2", "P2PVersion", false, "P2PVersion", false},
      {"SoftVersion", "P2PPing", false, "Reply", false},
      {"GetBlocks", "P2PGetBlocks", false, "P2PInv", false},
      {"GetMemPool", "P2PGetMempool", false, "P2PInv", false},
      {"GetData", "P2PGetData", false, "InvDatas", true},
      {"GetHeaders", "P2PGetHeaders", false, "P2PHeaders", false},
      {"GetPeerInfo", "P2PGetPeerInfo", false, "P2PPeerInfo", false},
      {"ServerStreamRead", "BroadCastData", true, "ReqNil", false},
      {"ServerStreamSend", "P2PPing", false, "BroadCastData", true},
      {"CollectInPeers", "P2PPing", false, "PeerList", false},
      {"CollectInPeers2", "P2PPing", false, "PeersReply", false},
  };
  // The other files need no look here, since FileHeaders expects them to have no service.
  const FileDescriptor* file = File("p2p.proto");
  ASSERT_NE(file, nullptr);
  // FileHeaders merely expects this count; here it is asserted, because service(0) would be out of
  // range in a file without services.
  ASSERT_EQ(file->service_count(), 1);
  const auto* service = file->service(0);
  // The full name is the package followed by the service name, so this line would also fail if the
  // package changed. The lower-case spelling is part of the expected name.
  EXPECT_EQ(service->full_name(), "types.p2pgservice");
  // Both the count and the table must be 17 long at present. The assertion allows one index to
  // serve both in the loop below. The size is cast to int to match the signed count.
  ASSERT_EQ(service->method_count(), static_cast<int>(std::size(methods)));
  // Methods come in declaration order, which the rows follow.
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* m = service->method(i);
    const Method& want = methods[i];
    // Adds the expected method name to the failures of this iteration, which matters for the
    // stream checks, whose own output is just true or false.
    SCOPED_TRACE(want.name);
    // Since rows are matched by index, a mismatch here usually means that methods were reordered
    // or one was replaced; the type checks below then tend to fail as a consequence.
    EXPECT_EQ(m->name(), want.name);
    // Uses the full name, unlike TypeOf(), so a message of the same name from another package
    // would not match. For the first row the expected text is "types." + "P2PTx" = "types.P2PTx".
    // The std::string is needed because two char pointers cannot be joined with +.
    EXPECT_EQ(m->input_type()->full_name(), std::string("types.") + want.input);
    // The prefix is right for imported replies too, because FileHeaders requires the package types
    // of common.proto as well: Reply becomes "types.Reply" no matter which file declares it.
    EXPECT_EQ(m->output_type()->full_name(),
              std::string("types.") + want.output);
    // Client streaming refers to the requests and server streaming to the replies, hence the
    // pairing with input_stream here and output_stream below. Switching either flag changes the
    // signature of the generated method while its name and types remain, so the checks above would
    // not show it.
    EXPECT_EQ(m->client_streaming(), want.input_stream);
    EXPECT_EQ(m->server_streaming(), want.output_stream);
  }
}

}  // namespace
