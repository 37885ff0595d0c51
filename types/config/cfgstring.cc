#include "types/config/cfgstring.h"

namespace quarnel::config {

// The fourteen addresses of the text are the executor addresses
// (address::ExecAddress) of the names "quarnel-cfg-addr-1" to
// "quarnel-cfg-addr-14", so nobody holds their keys:
//    1 1HUUCoSonQ8ZCBfDDUfGzMt6Lauzi7qtkS  genesis
//    2 1DSU9EYnvVpeWqgYHfxzacrFLHnaWFTxBy  fund before ForkTicketFundAddrV1
//    3 1NBFhNvsknUfsRLBtkUyVz4LS97pfn1V5z  fund from ForkTicketFundAddrV1
//    4 17ftMCYkWRWr2afLeb4nqXQnT6D6zqPBs9  miner 1, approver 6, manager 2
//    5 1A7gquJX2XJEEURUarHwhpvCMWBJqMqtYm  miner 2
//    6 15NzDFHQiau5cBFioihts14StXYfC9vefm  return 2
//    7 15UcmcL5JbHpCH1uUfW9VJxGZdmBR2Rq4G  miner 3
//    8 1EAetjf7qRFD5K7o7AC3q7dGAXeDnF59zS  return 3
//    9 15CdkBuHgfvMTR9rvwNyVxA6A1XeFU9kaF  approver 1, manager 1
//   10 1GinFE5dWhv7BtqytRrPji3XpT1bdMk4TM  approver 2, manager 3
//   11 15SHP7s7HNgpzn7PNQqW4o62CsgRQVmEeN  approver 3
//   12 1H5wYJbESZ3XDSDNwMbcq1iKjCcDJ3mZWB  approver 4
//   13 1NRgEgeoUtGRfz4eiLKWYRceDjnSecRwak  approver 5
//   14 1Gf9S1zUf5MPrbDuoLtSyLfmV1zgmHyyyN  autonomy total
const std::string_view cfgstring = R"toml(
Title="local"
TestNet=true
FixTime=false

[log]
# log level: debug (dbug), info, warn, error (eror), crit
loglevel = "debug"
logConsoleLevel = "info"
# log file name, may include a directory; all log files go there
logFile = "logs/quarnel.log"
# largest size of one log file, in megabytes
maxFileSize = 300
# number of old log files kept
maxBackups = 100
# days an old log file is kept
maxAge = 28
# log file names in local time, else UTC
localTime = true
# compress old log files with gzip
compress = true
# print the caller's source file and line
callerFile = false
# print the calling function
callerFunction = false

[blockchain]
defCacheSize=128
maxFetchBlockNum=128
timeoutSeconds=5
batchBlockNum=128
driver="leveldb"
dbPath="datadir"
dbCache=64
isStrongConsistency=false
singleMode=true
batchsync=false
isRecordBlockSequence=true
isParaChain=false
enableTxQuickIndex=true

[p2p]
seeds=[]
enable=false
isSeed=false
serverStart=true
innerSeedEnable=true
useGithub=true
innerBounds=300
msgCacheSize=10240
driver="leveldb"
dbPath="datadir/addrbook"
dbCache=4
grpcLogFile="grpcquarnel.log"

[rpc]
jrpcBindAddr="localhost:0"
grpcBindAddr="localhost:0"
whitelist=["127.0.0.1"]
jrpcFuncWhitelist=["*"]
grpcFuncWhitelist=["*"]

[mempool]
name="timeline"
poolCacheSize=102400
minTxFee=100000
maxTxNumPerAccount=100000

[consensus]
name="solo"
minerstart=true
genesisBlockTime=1514533394
genesis="1HUUCoSonQ8ZCBfDDUfGzMt6Lauzi7qtkS"
minerExecs=["ticket", "autonomy"]

[mver.consensus]
fundKeyAddr = "1DSU9EYnvVpeWqgYHfxzacrFLHnaWFTxBy"
powLimitBits = "0x1f00ffff"
maxTxNumber = 10000

[mver.consensus.ForkChainParamV1]
maxTxNumber = 10000

[mver.consensus.ForkChainParamV2]
powLimitBits = "0x1f2fffff"

[mver.consensus.ForkTicketFundAddrV1]
fundKeyAddr = "1NBFhNvsknUfsRLBtkUyVz4LS97pfn1V5z"

[mver.consensus.ticket]
coinReward = 18
coinDevFund = 12
ticketPrice = 10000
retargetAdjustmentFactor = 4
futureBlockTime = 16
ticketFrozenTime = 5
ticketWithdrawTime = 10
ticketMinerWaitTime = 2
targetTimespan = 2304
targetTimePerBlock = 16

[mver.consensus.ticket.ForkChainParamV1]
# only for test
targetTimespan = 288
targetTimePerBlock = 2

[consensus.sub.para]
# main-chain node that a parallel chain reads
ParaRemoteGrpcClient = "localhost:8802"
# main-chain height from which synchronisation starts
startHeight = 345850
# interval between packed blocks, in seconds
writeBlockSeconds = 2
# after this many main-chain blocks without relevant transactions an empty
# block is packed
emptyBlockInterval = 50
# validating account: a validating node sets its own account and imports the
# matching seed into its wallet; empty on other nodes
authAccount = ""
# blocks to wait for the consensus message to be confirmed on the main chain
# before it is sent again; at least 2
waitBlocks4CommitMsg = 2
searchHashMatchedBlockDepth = 100

[consensus.sub.solo]
genesis="1HUUCoSonQ8ZCBfDDUfGzMt6Lauzi7qtkS"
genesisBlockTime=1514533394
waitTxMs=10

[consensus.sub.ticket]
genesisBlockTime=1514533394

[[consensus.sub.ticket.genesis]]
minerAddr="17ftMCYkWRWr2afLeb4nqXQnT6D6zqPBs9"
returnAddr="1HUUCoSonQ8ZCBfDDUfGzMt6Lauzi7qtkS"
count=10000

[[consensus.sub.ticket.genesis]]
minerAddr="1A7gquJX2XJEEURUarHwhpvCMWBJqMqtYm"
returnAddr="15NzDFHQiau5cBFioihts14StXYfC9vefm"
count=1000

[[consensus.sub.ticket.genesis]]
minerAddr="15UcmcL5JbHpCH1uUfW9VJxGZdmBR2Rq4G"
returnAddr="1EAetjf7qRFD5K7o7AC3q7dGAXeDnF59zS"
count=1000

[store]
name="mavl"
driver="leveldb"
dbPath="datadir/mavltree"
dbCache=128

[store.sub.mavl]
enableMavlPrefix=false
enableMVCC=false

[wallet]
minFee=100000
driver="leveldb"
dbPath="wallet"
dbCache=16
signType="secp256k1"

[wallet.sub.ticket]
minerdisable=false
minerwhitelist=["*"]

[exec]
isFree=false
minExecFee=100000
enableStat=false
enableMVCC=false
alias=["token1:token","token2:token","token3:token"]

[exec.sub.token]
saveTokenTxList=true
tokenApprs = [
	"15CdkBuHgfvMTR9rvwNyVxA6A1XeFU9kaF",
	"1GinFE5dWhv7BtqytRrPji3XpT1bdMk4TM",
	"15SHP7s7HNgpzn7PNQqW4o62CsgRQVmEeN",
	"1H5wYJbESZ3XDSDNwMbcq1iKjCcDJ3mZWB",
	"1NRgEgeoUtGRfz4eiLKWYRceDjnSecRwak",
	"17ftMCYkWRWr2afLeb4nqXQnT6D6zqPBs9",
]

[exec.sub.relay]
genesis="1HUUCoSonQ8ZCBfDDUfGzMt6Lauzi7qtkS"

[exec.sub.cert]
# whether certificate checks and signing are on
enable=false
# path of the crypto files
cryptoPath="authdir/crypto"
# signature type with certificate: "auth_ecdsa" or "auth_sm2"
signType="auth_ecdsa"

[exec.sub.manage]
superManager=[
    "15CdkBuHgfvMTR9rvwNyVxA6A1XeFU9kaF",
    "17ftMCYkWRWr2afLeb4nqXQnT6D6zqPBs9",
    "1GinFE5dWhv7BtqytRrPji3XpT1bdMk4TM",
]

[exec.sub.autonomy]
total="1Gf9S1zUf5MPrbDuoLtSyLfmV1zgmHyyyN"
useBalance=false
)toml";

}  // namespace quarnel::config
