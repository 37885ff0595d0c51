// Error values of the configuration and transaction core.
//
// Each value is made once per process with a fixed text and is compared by
// identity, never by text: ErrPrivKeyFromBytes and ErrFromHex print the same
// "ErrFromHex" and still differ. Most texts equal the value's name.
//
// They are inline variables so that a static initialiser in any file that
// includes this header (an alias such as `ErrNotFoundInDb = ErrNotFound`)
// always sees them already made.
#ifndef QUARNEL_TYPES_CONFIG_ERRORS_H_
#define QUARNEL_TYPES_CONFIG_ERRORS_H_

#include "base/error.h"

namespace quarnel::config {

// In the order of creation.
inline const Error ErrSequenceNotMatch = NewError("ErrSequenceNotMatch");
// A plain const at namespace scope would give each including source file its own object. With
// inline the whole program has one object per name, and NewError runs once for it.
inline const Error ErrSequenceTooBig = NewError("ErrSequenceTooBig");
inline const Error ErrTooManySeqCB = NewError("ErrTooManySeqCB");
inline const Error ErrPushSeqPostData = NewError("ErrPushSeqPostData");
inline const Error ErrMethodReturnType = NewError("ErrMethodReturnType");
inline const Error ErrMethodNotFound = NewError("ErrMethodNotFound");
inline const Error ErrExecBlockNil = NewError("ErrExecBlockNil");
// Not a parent of the longer names: ErrExecNameNotAllow, ErrSymbolNameNotAllow and ErrNotAllowKey
// come from their own NewError calls, so a check for this value misses them.
inline const Error ErrNotAllow = NewError("ErrNotAllow");
inline const Error ErrCanOnlyDelTopVersion =
    NewError("ErrCanOnlyDelTopVersion");
inline const Error ErrPrevVersion = NewError("ErrPrevVersion");
inline const Error ErrNoExecerInMavlKey = NewError("ErrNoExecerInMavlKey");
inline const Error ErrMavlKeyNotStartWithMavl =
    NewError("ErrMavlKeyNotStartWithMavl");
// ErrMethodNotFound, ErrBlockNotFound, ErrExecNotFound and ErrHashNotFound are values of their
// own. Code that treats a miss as normal has to name each one it accepts.
inline const Error ErrNotFound = NewError("ErrNotFound");
inline const Error ErrBlockExec = NewError("ErrBlockExec");
inline const Error ErrCheckStateHash = NewError("ErrCheckStateHash");
inline const Error ErrCheckTxHash = NewError("ErrCheckTxHash");
inline const Error ErrReRunGenesis = NewError("ErrReRunGenesis");
// ErrNotSupport further down is a separate value, as are ErrQueryNotSupport and
// ErrTxGroupNotSupport; none stands for the others.
inline const Error ErrActionNotSupport = NewError("ErrActionNotSupport");
inline const Error ErrQueryNotSupport = NewError("ErrQueryNotSupport");
inline const Error ErrAmount = NewError("ErrAmount");
inline const Error ErrMinerIsStared = NewError("ErrMinerIsStared");
inline const Error ErrMinerNotStared = NewError("ErrMinerNotStared");
inline const Error ErrMinerNotClosed = NewError("ErrMinerNotClosed");
inline const Error ErrNoPeer = NewError("ErrNoPeer");
// Differs from ErrExecNameNotAllow, so a mismatch and a refusal of a name can be told apart.
inline const Error ErrExecNameNotMatch = NewError("ErrExecNameNotMatch");
// Separate from ErrIsClosed; a loop that ends on one of them does not end on the other.
inline const Error ErrChannelClosed = NewError("ErrChannelClosed");
inline const Error ErrNotMinered = NewError("ErrNotMinered");
inline const Error ErrFromAddr = NewError("ErrFromAddr");
// Three values concern block heights: this one, ErrBlockHeightNoMatch and, for a height alone,
// ErrHeightNotExist.
inline const Error ErrBlockHeight = NewError("ErrBlockHeight");
inline const Error ErrBlockTime = NewError("ErrBlockTime");
inline const Error ErrCoinBaseExecer = NewError("ErrCoinBaseExecer");
inline const Error ErrCoinBaseTxType = NewError("ErrCoinBaseTxType");
inline const Error ErrCoinBaseExecErr = NewError("ErrCoinBaseExecErr");
inline const Error ErrCoinBaseTarget = NewError("ErrCoinBaseTarget");
// Written with a small b in name and text, unlike its neighbours, so a case-sensitive search for
// CoinBase passes over it.
inline const Error ErrCoinbaseReward = NewError("ErrCoinbaseReward");
inline const Error ErrNotAllowDeposit = NewError("ErrNotAllowDeposit");
inline const Error ErrCoinBaseIndex = NewError("ErrCoinBaseIndex");
inline const Error ErrCoinBaseTicketStatus =
    NewError("ErrCoinBaseTicketStatus");
inline const Error ErrBlockNotFound = NewError("ErrBlockNotFound");
inline const Error ErrLogType = NewError("ErrLogType");
inline const Error ErrInvalidParam = NewError("ErrInvalidParam");
inline const Error ErrInvalidExpire = NewError("ErrInvalidExpire");
inline const Error ErrInvalidAddress = NewError("ErrInvalidAddress");
inline const Error ErrNotInited = NewError("ErrNotInited");
// ErrEndLessThanStartHeight names the same relation for heights but is another value; a caller
// handling bad ranges in general must test both.
inline const Error ErrStartBigThanEnd = NewError("ErrStartBigThanEnd");
inline const Error ErrToAddrNotSameToExecAddr =
    NewError("ErrToAddrNotSameToExecAddr");
inline const Error ErrTypeAsset = NewError("ErrTypeAsset");
// ErrEmptyTx and ErrTxGroupEmpty are distinct from this value and do not match it.
inline const Error ErrEmpty = NewError("ErrEmpty");
inline const Error ErrIsClosed = NewError("ErrIsClosed");
inline const Error ErrSendSameToRecv = NewError("ErrSendSameToRecv");
inline const Error ErrExecNameNotAllow = NewError("ErrExecNameNotAllow");
inline const Error ErrExecNotFound = NewError("ErrExecNotFound");
// ErrLocalPrefix is a different value with a different text, despite the similar name.
inline const Error ErrLocalDBPerfix = NewError("ErrLocalDBPerfix");
inline const Error ErrBlockHeaderDifficulty =
    NewError("ErrBlockHeaderDifficulty");
inline const Error ErrNoTx = NewError("ErrNoTx");
inline const Error ErrTxExist = NewError("ErrTxExist");
inline const Error ErrManyTx = NewError("ErrManyTx");
// Easily confused with ErrTxDup, which differs only in word order, and with ErrTxExist. All three
// are distinct, so returning the wrong one silently bypasses a caller's check.
inline const Error ErrDupTx = NewError("ErrDupTx");
inline const Error ErrMemFull = NewError("ErrMemFull");
// ErrInsufficientBalance and ErrInsufficientTokenBal are separate values; a check for this one
// covers neither.
inline const Error ErrNoBalance = NewError("ErrNoBalance");
inline const Error ErrBalanceLessThanTenTimesFee =
    NewError("ErrBalanceLessThanTenTimesFee");
inline const Error ErrTxExpire = NewError("ErrTxExpire");
inline const Error ErrHeaderNotSet = NewError("ErrHeaderNotSet");
inline const Error ErrSign = NewError("ErrSign");
// Not the same value as ErrTxFeeTooLow, whose counterpart for the upper side is ErrTxFeeTooHigh.
inline const Error ErrFeeTooLow = NewError("ErrFeeTooLow");
inline const Error ErrEmptyTx = NewError("ErrEmptyTx");
inline const Error ErrTxFeeTooLow = NewError("ErrTxFeeTooLow");
inline const Error ErrTxFeeTooHigh = NewError("ErrTxFeeTooHigh");
inline const Error ErrTxMsgSizeTooBig = NewError("ErrTxMsgSizeTooBig");
inline const Error ErrFutureBlock = NewError("ErrFutureBlock");
// ErrHashNotExist is a second value with nearly the same name. Check which one a function returns
// before comparing.
inline const Error ErrHashNotFound = NewError("ErrHashNotFound");
inline const Error ErrTxDup = NewError("ErrTxDup");
inline const Error ErrNotSync = NewError("ErrNotSync");
inline const Error ErrSize = NewError("ErrSize");
inline const Error ErrHashNotExist = NewError("ErrHashNotExist");
inline const Error ErrHeightNotExist = NewError("ErrHeightNotExist");
inline const Error ErrTxNotExist = NewError("ErrTxNotExist");
inline const Error ErrAddrNotExist = NewError("ErrAddrNotExist");
inline const Error ErrStartHeight = NewError("ErrStartHeight");
inline const Error ErrEndLessThanStartHeight =
    NewError("ErrEndLessThanStartHeight");
inline const Error ErrClientNotBindQueue = NewError("ErrClientNotBindQueue");
inline const Error ErrContinueBack = NewError("ErrContinueBack");
inline const Error ErrUnmarshal = NewError("ErrUnmarshal");
inline const Error ErrMarshal = NewError("ErrMarshal");
inline const Error ErrBlockExist = NewError("ErrBlockExist");
inline const Error ErrParentBlockNoExist = NewError("ErrParentBlockNoExist");
// The text says NoEqual where the name says NoMatch, so searching logs for the variable's name
// finds nothing. ErrBlockHashNoMatch prints its own name.
inline const Error ErrBlockHeightNoMatch = NewError("ErrBlockHeightNoEqual");
inline const Error ErrParentTdNoExist = NewError("ErrParentTdNoExist");
inline const Error ErrBlockHashNoMatch = NewError("ErrBlockHashNoMatch");
inline const Error ErrDecode = NewError("ErrDecode");
inline const Error ErrNotRollBack = NewError("ErrNotRollBack");
inline const Error ErrPeerInfoIsNil = NewError("ErrPeerInfoIsNil");
inline const Error ErrWalletIsLocked = NewError("ErrWalletIsLocked");
inline const Error ErrSaveSeedFirst = NewError("ErrSaveSeedFirst");
inline const Error ErrUnLockFirst = NewError("ErrUnLockFirst");
inline const Error ErrLabelHasUsed = NewError("ErrLabelHasUsed");
inline const Error ErrPrivkeyExist = NewError("ErrPrivkeyExist");
inline const Error ErrPrivkey = NewError("ErrPrivkey");
inline const Error ErrInsufficientBalance = NewError("ErrInsufficientBalance");
// The text spells out Balance, which the name cuts to Bal.
inline const Error ErrInsufficientTokenBal =
    NewError("ErrInsufficientTokenBalance");
// The text is longer than the name and ends in 2buy; search logs for the text.
inline const Error ErrInsuffSellOrder =
    NewError("ErrInsufficientSellOrder2buy");
inline const Error ErrVerifyOldpasswdFail = NewError("ErrVerifyOldpasswdFail");
// One of three password values, with ErrVerifyOldpasswdFail and ErrInvalidPassWord. They spell the
// word differently, so one case-sensitive search does not find them all.
inline const Error ErrInputPassword = NewError("ErrInputPassword");
inline const Error ErrSeedlang = NewError("ErrSeedlang");
inline const Error ErrSeedNotExist = NewError("ErrSeedNotExist");
inline const Error ErrSubPubKeyVerifyFail = NewError("ErrSubPubKeyVerifyFail");
inline const Error ErrLabelNotExist = NewError("ErrLabelNotExist");
inline const Error ErrAccountNotExist = NewError("ErrAccountNotExist");
inline const Error ErrSeedExist = NewError("ErrSeedExist");
inline const Error ErrNotSupport = NewError("ErrNotSupport");
inline const Error ErrSeedWordNum = NewError("ErrSeedWordNum");
// Prints PublicKey in full, in line with the text of ErrPrivateKeyLen, although the name is
// shortened.
inline const Error ErrPubKeyLen = NewError("ErrPublicKeyLen");
inline const Error ErrPrivateKeyLen = NewError("ErrPrivateKeyLen");
inline const Error ErrSeedWord = NewError("ErrSeedWord");
inline const Error ErrNoPrivKeyOrAddr = NewError("ErrNoPrivKeyOrAddr");
inline const Error ErrNewWalletFromSeed = NewError("ErrNewWalletFromSeed");
inline const Error ErrNewKeyPair = NewError("ErrNewKeyPair");
inline const Error ErrPrivkeyToPub = NewError("ErrPrivkeyToPub");
inline const Error ErrOnlyTicketUnLocked = NewError("ErrOnlyTicketUnLocked");
inline const Error ErrNewCrypto = NewError("ErrNewCrypto");
inline const Error ErrFromHex = NewError("ErrFromHex");
// A log line reading ErrFromHex therefore does not tell which of the two values was returned; only
// a comparison in code does.
inline const Error ErrPrivKeyFromBytes = NewError("ErrFromHex");
inline const Error ErrParentHash = NewError("ErrParentHash");
inline const Error ErrInvalidPassWord = NewError("ErrInvalidPassWord");
// The text adds Signature to the name. ErrStreamPing is a separate value that prints its own name.
inline const Error ErrPing = NewError("ErrPingSignature");
// Prints ErrVersionNoSupport, and is unrelated by identity to ErrPrevVersion and ErrNotSupport.
inline const Error ErrVersion = NewError("ErrVersionNoSupport");
inline const Error ErrStreamPing = NewError("ErrStreamPing");
inline const Error ErrPeerStop = NewError("ErrPeerStop");
// The text adds Illegal, which the name leaves out. ErrChannelClosed is a different value.
inline const Error ErrP2PChannel = NewError("ErrIllegalP2PChannel");
inline const Error ErrBlockSize = NewError("ErrBlockSize");
inline const Error ErrTxGroupIndex = NewError("ErrTxGroupIndex");
inline const Error ErrTxGroupFormat = NewError("ErrTxGroupFormat");
inline const Error ErrTxGroupCountLessThanTwo =
    NewError("ErrTxGroupCountLessThanTwo");
inline const Error ErrTxGroupHeader = NewError("ErrTxGroupHeader");
inline const Error ErrTxGroupNext = NewError("ErrTxGroupNext");
// Like every text here it is fixed when the value is made, so it cannot carry the actual count or
// the limit. A caller that wants the numbers in a log must write them itself.
inline const Error ErrTxGroupCountBigThanMaxSize =
    NewError("ErrTxGroupCountBigThanMaxSize");
inline const Error ErrTxGroupEmpty = NewError("ErrTxGroupEmpty");
// Does not include the two bounds above: ErrTxGroupCountLessThanTwo and
// ErrTxGroupCountBigThanMaxSize need their own checks, as does ErrTxGroupParaCount.
inline const Error ErrTxGroupCount = NewError("ErrTxGroupCount");
inline const Error ErrTxGroupFeeNotZero = NewError("ErrTxGroupFeeNotZero");
inline const Error ErrNomalTx = NewError("ErrNomalTx");
inline const Error ErrUnknowDriver = NewError("ErrUnknowDriver");
// Distinct from ErrUnknowDriver, so code that handles an absent driver may have to accept both.
inline const Error ErrUnRegistedDriver = NewError("ErrUnRegistedDriver");
inline const Error ErrSymbolNameNotAllow = NewError("ErrSymbolNameNotAllow");
inline const Error ErrTxGroupNotSupport = NewError("ErrTxGroupNotSupport");
// The two MemSet values that follow are not variants of this one; each is compared on its own.
inline const Error ErrNotAllowKey = NewError("ErrNotAllowKey");
inline const Error ErrNotAllowMemSetKey = NewError("ErrNotAllowMemSetKey");
inline const Error ErrNotAllowMemSetLocalKey =
    NewError("ErrNotAllowMemSetLocalKey");
inline const Error ErrDataBaseDamage = NewError("ErrDataBaseDamage");
inline const Error ErrIndex = NewError("ErrIndex");
inline const Error ErrTxGroupParaCount = NewError("ErrTxGroupParaCount");
inline const Error ErrTxGroupParaMainMixed =
    NewError("ErrTxGroupParaMainMixed");
inline const Error ErrInvalidMainnetRPCAddr =
    NewError("ErrInvalidMainnetRPCAddr");
inline const Error ErrDBFlag = NewError("ErrDBFlag");
inline const Error ErrLocalPrefix = NewError("ErrLocalPrefix");
inline const Error ErrLocalKeyLen = NewError("ErrLocalKeyLen");
// The one text in this list that is a phrase and not an Err name, so a log filter that looks for
// the Err prefix misses it.
inline const Error ErrNotSetInTransaction =
    NewError("can not set kvs not in transaction");
inline const Error ErrLocalDBTxDupOpen = NewError("ErrLocalDBTxDupOpen");
inline const Error ErrCloneForkFrom = NewError("ErrCloneForkFrom");
inline const Error ErrCloneForkToExist = NewError("ErrCloneForkToExist");
inline const Error ErrQueryThistIsNotSet = NewError("ErrQueryThistIsNotSet");
// This and ErrHeightOverflow are two values for the two ends of the range; neither equals
// ErrBlockHeight.
inline const Error ErrHeightLessZero = NewError("ErrHeightLessZero");
inline const Error ErrHeightOverflow = NewError("ErrHeightOverflow");
inline const Error ErrRecordBlockSequence = NewError("ErrRecordBlockSequence");
inline const Error ErrExecPanic = NewError("ErrExecPanic");
inline const Error ErrDisableWrite = NewError("ErrDisableWrite");
inline const Error ErrDisableRead = NewError("ErrDisableRead");
inline const Error ErrConsensusHashErr = NewError("ErrConsensusHashErr");
inline const Error ErrMaxCountPerTime = NewError("ErrMaxCountPerTime");
// Spelled with a capital V in name and text, unlike ErrInvalidParam, so a case-sensitive search
// for Invalid skips it.
inline const Error ErrInValidFileHeader = NewError("ErrInValidFileHeader");

}  // namespace quarnel::config

#endif  // QUARNEL_TYPES_CONFIG_ERRORS_H_
