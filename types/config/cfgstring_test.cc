/*
 * Checks the built-in configuration text from three sides. The first test ties a table of expected
 * addresses to the address code and to the raw text. The second builds a configuration from the
 * text and looks for those addresses under their keys. The third reads the decoded sections, then
 * the keyed and multi-version values. The last two each build their own object, so neither sees
 * the other's state.
 */
#include "types/config/cfgstring.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/address/address.h"
#include "types/config/config.h"

namespace quarnel::config {
namespace {

// Executor addresses of "quarnel-cfg-addr-1" .. "-14", computed apart from
// the code (python: base58check of 0x00 and RIPEMD-160(SHA-256(
// SHA-256(SHA-256(seed + name))))).
const char* const kAddr[15] = {
    nullptr,
    "1HUUCoSonQ8ZCBfDDUfGzMt6Lauzi7qtkS",
    "1DSU9EYnvVpeWqgYHfxzacrFLHnaWFTxBy",
    "1NBFhNvsknUfsRLBtkUyVz4LS97pfn1V5z",
    "17ftMCYkWRWr2afLeb4nqXQnT6D6zqPBs9",
    "1A7gquJX2XJEEURUarHwhpvCMWBJqMqtYm",
    "15NzDFHQiau5cBFioihts14StXYfC9vefm",
    "15UcmcL5JbHpCH1uUfW9VJxGZdmBR2Rq4G",
    "1EAetjf7qRFD5K7o7AC3q7dGAXeDnF59zS",
    "15CdkBuHgfvMTR9rvwNyVxA6A1XeFU9kaF",
    "1GinFE5dWhv7BtqytRrPji3XpT1bdMk4TM",
    "15SHP7s7HNgpzn7PNQqW4o62CsgRQVmEeN",
    "1H5wYJbESZ3XDSDNwMbcq1iKjCcDJ3mZWB",
    "1NRgEgeoUtGRfz4eiLKWYRceDjnSecRwak",
    "1Gf9S1zUf5MPrbDuoLtSyLfmV1zgmHyyyN",
};

// Ties each table entry to three things: the address check accepts it, deriving it from its name
// gives the same text, and the configuration text contains it. An edit to one address in the text
// alone therefore fails here with its index.
TEST(CfgString, AddressesAreValidAndDerived) {
  std::set<std::string> distinct;
  // Slot 0 of the table is null so that an index equals the number in the name; starting at 1
  // keeps the null out of the std::string constructor.
  for (int i = 1; i <= 14; ++i) {
    EXPECT_TRUE(address::CheckAddress(kAddr[i]).ok()) << i;
    EXPECT_EQ(std::string(kAddr[i]).size(), 34u) << i;
    EXPECT_EQ(address::ExecAddress(fmt::format("quarnel-cfg-addr-{}", i)),
              kAddr[i]);
    EXPECT_NE(std::string_view(cfgstring).find(kAddr[i]),
              std::string_view::npos)
        << i;
    distinct.insert(kAddr[i]);
  }
  // A set drops duplicates, so an address pasted into two slots would leave 13 entries here.
  EXPECT_EQ(distinct.size(), 14u);
}

// Looks each address up by key, so a swap of two valid addresses, which the plain text search
// cannot notice, fails here.
TEST(CfgString, AddressesInTheirPlaces) {
  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  auto str = [&](const char* key) { return cfg->GStr(key); };
  // Conf joins the two parts with a dot: "config.exec.sub" and "token.tokenApprs" read
  // config.exec.sub.token.tokenApprs.
  auto list = [&](const char* prefix, const char* key) {
    return Conf(cfg.get(), prefix).GStrList(key);
  };
  EXPECT_EQ(str("config.consensus.genesis"), kAddr[1]);
  EXPECT_EQ(str("config.consensus.sub.solo.genesis"), kAddr[1]);
  EXPECT_EQ(str("config.exec.sub.relay.genesis"), kAddr[1]);
  // The multi-version lookup takes the key from "mver." on, while the flat lookup on the next line
  // needs "config." in front of it. Both must give the same address.
  EXPECT_EQ(cfg->MGStr("mver.consensus.fundKeyAddr", -1), kAddr[2]);
  EXPECT_EQ(str("config.mver.consensus.fundKeyAddr"), kAddr[2]);
  EXPECT_EQ(str("config.mver.consensus.ForkTicketFundAddrV1.fundKeyAddr"),
            kAddr[3]);
  EXPECT_EQ(str("config.exec.sub.autonomy.total"), kAddr[14]);
  EXPECT_EQ(list("config.exec.sub", "token.tokenApprs"),
            (std::vector<std::string>{kAddr[9], kAddr[10], kAddr[11], kAddr[12],
                                      kAddr[13], kAddr[4]}));
  EXPECT_EQ(list("config.exec.sub", "manage.superManager"),
            (std::vector<std::string>{kAddr[9], kAddr[4], kAddr[10]}));

  const ConfigValue g = cfg->G("config.consensus.sub.ticket.genesis").value;
  ASSERT_NE(g.AsList(), nullptr);
  ASSERT_EQ(g.AsList()->size(), 3u);
  // Each row holds the miner's index in kAddr, the return address's index and the count: {5, 6,
  // 1000} expects kAddr[5] as minerAddr, kAddr[6] as returnAddr and 1000 as count.
  const int miners[3][3] = {{4, 1, 10000}, {5, 6, 1000}, {7, 8, 1000}};
  for (int i = 0; i < 3; ++i) {
    const ConfigTable* e = (*g.AsList())[i].AsTable();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->at("minerAddr"), ConfigValue(kAddr[miners[i][0]]));
    EXPECT_EQ(e->at("returnAddr"), ConfigValue(kAddr[miners[i][1]]));
    EXPECT_EQ(e->at("count"), ConfigValue(miners[i][2]));
  }
}

TEST(CfgString, Sections) {
  QuarnelConfigPtr cfg = NewQuarnelConfig(cfgstring);
  const Config& c = cfg->GetModuleConfig();
  EXPECT_EQ(c.Title, "local");
  EXPECT_TRUE(c.TestNet);
  EXPECT_FALSE(c.FixTime);
  EXPECT_TRUE(c.CoinSymbol.empty());
  EXPECT_FALSE(c.EnableParaFork);
  // The sections are pointers that are dereferenced below, so a missing one must end the test
  // before that.
  ASSERT_TRUE(c.Log && c.BlockChain && c.P2P && c.RPC && c.Mempool &&
              c.Consensus && c.Store && c.Wallet && c.Exec);
  // Without a fork section the title decides the forks: "local" selects the zero fork tables
  // during construction.
  EXPECT_FALSE(c.Fork || c.Pprof || c.Health);
  EXPECT_EQ(c.Log->Loglevel, "debug");
  EXPECT_EQ(c.Log->LogConsoleLevel, "info");
  EXPECT_EQ(c.Log->LogFile, "logs/quarnel.log");
  EXPECT_EQ(c.Log->MaxFileSize, 300u);
  EXPECT_EQ(c.Log->MaxBackups, 100u);
  EXPECT_EQ(c.Log->MaxAge, 28u);
  EXPECT_TRUE(c.Log->LocalTime && c.Log->Compress);
  EXPECT_FALSE(c.Log->CallerFile || c.Log->CallerFunction);
  EXPECT_EQ(c.BlockChain->DefCacheSize, 128);
  EXPECT_EQ(c.BlockChain->TimeoutSeconds, 5);
  EXPECT_EQ(c.BlockChain->Driver, "leveldb");
  EXPECT_EQ(c.BlockChain->DbPath, "datadir");
  EXPECT_EQ(c.BlockChain->DbCache, 64);
  EXPECT_TRUE(c.BlockChain->SingleMode && c.BlockChain->IsRecordBlockSequence &&
              c.BlockChain->EnableTxQuickIndex);
  EXPECT_FALSE(c.BlockChain->IsParaChain || c.BlockChain->Batchsync);
  EXPECT_TRUE(c.P2P->Seeds.empty());
  EXPECT_FALSE(c.P2P->Enable || c.P2P->IsSeed);
  EXPECT_TRUE(c.P2P->ServerStart && c.P2P->InnerSeedEnable && c.P2P->UseGithub);
  EXPECT_EQ(c.P2P->InnerBounds, 300);
  EXPECT_EQ(c.P2P->MsgCacheSize, 10240);
  EXPECT_EQ(c.P2P->DbPath, "datadir/addrbook");
  EXPECT_EQ(c.P2P->DbCache, 4);
  EXPECT_EQ(c.RPC->JrpcBindAddr, "localhost:0");
  EXPECT_EQ(c.RPC->GrpcBindAddr, "localhost:0");
  EXPECT_EQ(c.RPC->JrpcFuncWhitelist, (std::vector<std::string>{"*"}));
  EXPECT_EQ(c.RPC->GrpcFuncWhitelist, (std::vector<std::string>{"*"}));
  EXPECT_EQ(c.Mempool->Name, "timeline");
  EXPECT_EQ(c.Mempool->PoolCacheSize, 102400);
  EXPECT_EQ(c.Mempool->MaxTxNumPerAccount, 100000);
  EXPECT_EQ(c.Consensus->Name, "solo");
  EXPECT_TRUE(c.Consensus->Minerstart);
  EXPECT_EQ(c.Consensus->GenesisBlockTime, 1514533394);
  EXPECT_EQ(c.Store->Name, "mavl");
  EXPECT_EQ(c.Store->DbPath, "datadir/mavltree");
  EXPECT_EQ(c.Store->DbCache, 128);
  // Construction demands wallet.minFee >= mempool.minTxFee >= exec.minExecFee. With both ends at
  // 100000, the mempool value in between has to be 100000 as well.
  EXPECT_EQ(c.Wallet->MinFee, 100000);
  EXPECT_EQ(c.Wallet->DbPath, "wallet");
  EXPECT_EQ(c.Wallet->DbCache, 16);
  EXPECT_EQ(c.Wallet->SignType, "secp256k1");
  EXPECT_EQ(c.Exec->MinExecFee, 100000);
  // A zero here leaves MaxFee at 10000 times the minimum fee, 100000 * 10000 = 1000000000, and
  // allows no mempool maxTxFee above zero.
  EXPECT_EQ(c.Exec->MaxExecFee, 0);
  EXPECT_FALSE(c.Exec->IsFree || c.Exec->EnableStat || c.Exec->EnableMVCC);
  EXPECT_EQ(c.Exec->Alias,
            (std::vector<std::string>{"token1:token", "token2:token",
                                      "token3:token"}));

  // The para settings and the multi-version table as the text gives them.
  ConfQuery para = Conf(cfg.get(), "config.consensus.sub.para");
  EXPECT_EQ(para.GStr("ParaRemoteGrpcClient"), "localhost:8802");
  EXPECT_EQ(para.GInt("startHeight"), 345850);
  EXPECT_EQ(para.GInt("writeBlockSeconds"), 2);
  EXPECT_EQ(para.GInt("emptyBlockInterval"), 50);
  EXPECT_EQ(para.GStr("authAccount"), "");
  EXPECT_EQ(para.GInt("waitBlocks4CommitMsg"), 2);
  EXPECT_EQ(para.GInt("searchHashMatchedBlockDepth"), 100);
  ConfQuery ticket = Conf(cfg.get(), "mver.consensus.ticket");
  const std::vector<std::pair<const char*, int64_t>> values = {
      {"coinReward", 18},         {"coinDevFund", 12},
      {"ticketPrice", 10000},     {"retargetAdjustmentFactor", 4},
      {"futureBlockTime", 16},    {"ticketFrozenTime", 5},
      {"ticketWithdrawTime", 10}, {"ticketMinerWaitTime", 2},
      {"targetTimespan", 288},    {"targetTimePerBlock", 2},
  };
  for (const auto& [k, v] : values) EXPECT_EQ(ticket.MGInt(k, 0), v) << k;
  // The same key gives 288 at height 0 and 2304 at height -1, so the height passed in chooses
  // between values.
  EXPECT_EQ(ticket.MGInt("targetTimespan", -1), 2304);
  EXPECT_EQ(cfg->GInt("config.exec.sub.cert.enable"), 0);
  EXPECT_FALSE(cfg->IsEnable("config.exec.sub.cert.enable"));
  EXPECT_EQ(cfg->GStr("config.exec.sub.cert.cryptoPath"), "authdir/crypto");
  EXPECT_EQ(cfg->GStr("config.exec.sub.cert.signType"), "auth_ecdsa");
}

}  // namespace
}  // namespace quarnel::config
