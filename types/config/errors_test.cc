/*
 * Checks a fixed table of error objects against the text, code and identity each must have. The
 * table pairs the address of an error with its expected message, and the first test walks it row
 * by row and then pair by pair. Together the tests pin down that equality follows the created
 * value: a copy equals its source, while two errors created separately differ even when their
 * messages are the same. A changed message, a shared object or a comparison by text would each
 * make a check here fail.
 */
#include "types/config/errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quarnel::config {
namespace {

// One row of the table. Both members are plain pointers, so a row owns nothing and relies on what
// it points to lasting for the whole test run.
struct ErrorCase {
  // Held as a pointer, not as a copy, because the uniqueness check works on addresses. Taking the
  // address also means that building the table does not read the error object.
  const Error* err;
  // The exact message expected, which need not repeat the variable's name: ErrPubKeyLen carries
  // "ErrPublicKeyLen", ErrVersion carries "ErrVersionNoSupport", and ErrNotSetInTransaction
  // carries a whole phrase. Renaming a variable is therefore no reason to change this string.
  const char* text;
};

// Every core error with its text, in the order of creation.
const std::vector<ErrorCase>& Cases() {
  // Built on the first call and deliberately not deleted, so no destructor runs for it at program
  // exit. Later calls return the same vector, which lets the loops below index into it repeatedly
  // at no cost.
  static const auto* cases = new std::vector<ErrorCase>{
      {&ErrSequenceNotMatch, "ErrSequenceNotMatch"},
      {&ErrSequenceTooBig, "ErrSequenceTooBig"},
      {&ErrTooManySeqCB, "ErrTooManySeqCB"},
      {&ErrPushSeqPostData, "ErrPushSeqPostData"},
      {&ErrMethodReturnType, "ErrMethodReturnType"},
      {&ErrMethodNotFound, "ErrMethodNotFound"},
      {&ErrExecBlockNil, "ErrExecBlockNil"},
      {&ErrNotAllow, "ErrNotAllow"},
      {&ErrCanOnlyDelTopVersion, "ErrCanOnlyDelTopVersion"},
      {&ErrPrevVersion, "ErrPrevVersion"},
      {&ErrNoExecerInMavlKey, "ErrNoExecerInMavlKey"},
      {&ErrMavlKeyNotStartWithMavl, "ErrMavlKeyNotStartWithMavl"},
      {&ErrNotFound, "ErrNotFound"},
      {&ErrBlockExec, "ErrBlockExec"},
      {&ErrCheckStateHash, "ErrCheckStateHash"},
      {&ErrCheckTxHash, "ErrCheckTxHash"},
      {&ErrReRunGenesis, "ErrReRunGenesis"},
      {&ErrActionNotSupport, "ErrActionNotSupport"},
      {&ErrQueryNotSupport, "ErrQueryNotSupport"},
      {&ErrAmount, "ErrAmount"},
      {&ErrMinerIsStared, "ErrMinerIsStared"},
      {&ErrMinerNotStared, "ErrMinerNotStared"},
      {&ErrMinerNotClosed, "ErrMinerNotClosed"},
      {&ErrNoPeer, "ErrNoPeer"},
      {&ErrExecNameNotMatch, "ErrExecNameNotMatch"},
      {&ErrChannelClosed, "ErrChannelClosed"},
      {&ErrNotMinered, "ErrNotMinered"},
      {&ErrFromAddr, "ErrFromAddr"},
      {&ErrBlockHeight, "ErrBlockHeight"},
      {&ErrBlockTime, "ErrBlockTime"},
      {&ErrCoinBaseExecer, "ErrCoinBaseExecer"},
      {&ErrCoinBaseTxType, "ErrCoinBaseTxType"},
      {&ErrCoinBaseExecErr, "ErrCoinBaseExecErr"},
      {&ErrCoinBaseTarget, "ErrCoinBaseTarget"},
      {&ErrCoinbaseReward, "ErrCoinbaseReward"},
      {&ErrNotAllowDeposit, "ErrNotAllowDeposit"},
      {&ErrCoinBaseIndex, "ErrCoinBaseIndex"},
      {&ErrCoinBaseTicketStatus, "ErrCoinBaseTicketStatus"},
      {&ErrBlockNotFound, "ErrBlockNotFound"},
      {&ErrLogType, "ErrLogType"},
      {&ErrInvalidParam, "ErrInvalidParam"},
      {&ErrInvalidExpire, "ErrInvalidExpire"},
      {&ErrInvalidAddress, "ErrInvalidAddress"},
      {&ErrNotInited, "ErrNotInited"},
      {&ErrStartBigThanEnd, "ErrStartBigThanEnd"},
      {&ErrToAddrNotSameToExecAddr, "ErrToAddrNotSameToExecAddr"},
      {&ErrTypeAsset, "ErrTypeAsset"},
      {&ErrEmpty, "ErrEmpty"},
      {&ErrIsClosed, "ErrIsClosed"},
      {&ErrSendSameToRecv, "ErrSendSameToRecv"},
      {&ErrExecNameNotAllow, "ErrExecNameNotAllow"},
      {&ErrExecNotFound, "ErrExecNotFound"},
      {&ErrLocalDBPerfix, "ErrLocalDBPerfix"},
      {&ErrBlockHeaderDifficulty, "ErrBlockHeaderDifficulty"},
      {&ErrNoTx, "ErrNoTx"},
      {&ErrTxExist, "ErrTxExist"},
      {&ErrManyTx, "ErrManyTx"},
      {&ErrDupTx, "ErrDupTx"},
      {&ErrMemFull, "ErrMemFull"},
      {&ErrNoBalance, "ErrNoBalance"},
      {&ErrBalanceLessThanTenTimesFee, "ErrBalanceLessThanTenTimesFee"},
      {&ErrTxExpire, "ErrTxExpire"},
      {&ErrHeaderNotSet, "ErrHeaderNotSet"},
      {&ErrSign, "ErrSign"},
      {&ErrFeeTooLow, "ErrFeeTooLow"},
      {&ErrEmptyTx, "ErrEmptyTx"},
      {&ErrTxFeeTooLow, "ErrTxFeeTooLow"},
      {&ErrTxFeeTooHigh, "ErrTxFeeTooHigh"},
      {&ErrTxMsgSizeTooBig, "ErrTxMsgSizeTooBig"},
      {&ErrFutureBlock, "ErrFutureBlock"},
      {&ErrHashNotFound, "ErrHashNotFound"},
      {&ErrTxDup, "ErrTxDup"},
      {&ErrNotSync, "ErrNotSync"},
      {&ErrSize, "ErrSize"},
      {&ErrHashNotExist, "ErrHashNotExist"},
      {&ErrHeightNotExist, "ErrHeightNotExist"},
      {&ErrTxNotExist, "ErrTxNotExist"},
      {&ErrAddrNotExist, "ErrAddrNotExist"},
      {&ErrStartHeight, "ErrStartHeight"},
      {&ErrEndLessThanStartHeight, "ErrEndLessThanStartHeight"},
      {&ErrClientNotBindQueue, "ErrClientNotBindQueue"},
      {&ErrContinueBack, "ErrContinueBack"},
      {&ErrUnmarshal, "ErrUnmarshal"},
      {&ErrMarshal, "ErrMarshal"},
      {&ErrBlockExist, "ErrBlockExist"},
      {&ErrParentBlockNoExist, "ErrParentBlockNoExist"},
      {&ErrBlockHeightNoMatch, "ErrBlockHeightNoEqual"},
      {&ErrParentTdNoExist, "ErrParentTdNoExist"},
      {&ErrBlockHashNoMatch, "ErrBlockHashNoMatch"},
      {&ErrDecode, "ErrDecode"},
      {&ErrNotRollBack, "ErrNotRollBack"},
      {&ErrPeerInfoIsNil, "ErrPeerInfoIsNil"},
      {&ErrWalletIsLocked, "ErrWalletIsLocked"},
      {&ErrSaveSeedFirst, "ErrSaveSeedFirst"},
      {&ErrUnLockFirst, "ErrUnLockFirst"},
      {&ErrLabelHasUsed, "ErrLabelHasUsed"},
      {&ErrPrivkeyExist, "ErrPrivkeyExist"},
      {&ErrPrivkey, "ErrPrivkey"},
      {&ErrInsufficientBalance, "ErrInsufficientBalance"},
      {&ErrInsufficientTokenBal, "ErrInsufficientTokenBalance"},
      {&ErrInsuffSellOrder, "ErrInsufficientSellOrder2buy"},
      {&ErrVerifyOldpasswdFail, "ErrVerifyOldpasswdFail"},
      {&ErrInputPassword, "ErrInputPassword"},
      {&ErrSeedlang, "ErrSeedlang"},
      {&ErrSeedNotExist, "ErrSeedNotExist"},
      {&ErrSubPubKeyVerifyFail, "ErrSubPubKeyVerifyFail"},
      {&ErrLabelNotExist, "ErrLabelNotExist"},
      {&ErrAccountNotExist, "ErrAccountNotExist"},
      {&ErrSeedExist, "ErrSeedExist"},
      {&ErrNotSupport, "ErrNotSupport"},
      {&ErrSeedWordNum, "ErrSeedWordNum"},
      {&ErrPubKeyLen, "ErrPublicKeyLen"},
      {&ErrPrivateKeyLen, "ErrPrivateKeyLen"},
      {&ErrSeedWord, "ErrSeedWord"},
      {&ErrNoPrivKeyOrAddr, "ErrNoPrivKeyOrAddr"},
      {&ErrNewWalletFromSeed, "ErrNewWalletFromSeed"},
      {&ErrNewKeyPair, "ErrNewKeyPair"},
      {&ErrPrivkeyToPub, "ErrPrivkeyToPub"},
      {&ErrOnlyTicketUnLocked, "ErrOnlyTicketUnLocked"},
      {&ErrNewCrypto, "ErrNewCrypto"},
      {&ErrFromHex, "ErrFromHex"},
      {&ErrPrivKeyFromBytes, "ErrFromHex"},
      {&ErrParentHash, "ErrParentHash"},
      {&ErrInvalidPassWord, "ErrInvalidPassWord"},
      {&ErrPing, "ErrPingSignature"},
      {&ErrVersion, "ErrVersionNoSupport"},
      {&ErrStreamPing, "ErrStreamPing"},
      {&ErrPeerStop, "ErrPeerStop"},
      {&ErrP2PChannel, "ErrIllegalP2PChannel"},
      {&ErrBlockSize, "ErrBlockSize"},
      {&ErrTxGroupIndex, "ErrTxGroupIndex"},
      {&ErrTxGroupFormat, "ErrTxGroupFormat"},
      {&ErrTxGroupCountLessThanTwo, "ErrTxGroupCountLessThanTwo"},
      {&ErrTxGroupHeader, "ErrTxGroupHeader"},
      {&ErrTxGroupNext, "ErrTxGroupNext"},
      {&ErrTxGroupCountBigThanMaxSize, "ErrTxGroupCountBigThanMaxSize"},
      {&ErrTxGroupEmpty, "ErrTxGroupEmpty"},
      {&ErrTxGroupCount, "ErrTxGroupCount"},
      {&ErrTxGroupFeeNotZero, "ErrTxGroupFeeNotZero"},
      {&ErrNomalTx, "ErrNomalTx"},
      {&ErrUnknowDriver, "ErrUnknowDriver"},
      {&ErrUnRegistedDriver, "ErrUnRegistedDriver"},
      {&ErrSymbolNameNotAllow, "ErrSymbolNameNotAllow"},
      {&ErrTxGroupNotSupport, "ErrTxGroupNotSupport"},
      {&ErrNotAllowKey, "ErrNotAllowKey"},
      {&ErrNotAllowMemSetKey, "ErrNotAllowMemSetKey"},
      {&ErrNotAllowMemSetLocalKey, "ErrNotAllowMemSetLocalKey"},
      {&ErrDataBaseDamage, "ErrDataBaseDamage"},
      {&ErrIndex, "ErrIndex"},
      {&ErrTxGroupParaCount, "ErrTxGroupParaCount"},
      {&ErrTxGroupParaMainMixed, "ErrTxGroupParaMainMixed"},
      {&ErrInvalidMainnetRPCAddr, "ErrInvalidMainnetRPCAddr"},
      {&ErrDBFlag, "ErrDBFlag"},
      {&ErrLocalPrefix, "ErrLocalPrefix"},
      {&ErrLocalKeyLen, "ErrLocalKeyLen"},
      {&ErrNotSetInTransaction, "can not set kvs not in transaction"},
      {&ErrLocalDBTxDupOpen, "ErrLocalDBTxDupOpen"},
      {&ErrCloneForkFrom, "ErrCloneForkFrom"},
      {&ErrCloneForkToExist, "ErrCloneForkToExist"},
      {&ErrQueryThistIsNotSet, "ErrQueryThistIsNotSet"},
      {&ErrHeightLessZero, "ErrHeightLessZero"},
      {&ErrHeightOverflow, "ErrHeightOverflow"},
      {&ErrRecordBlockSequence, "ErrRecordBlockSequence"},
      {&ErrExecPanic, "ErrExecPanic"},
      {&ErrDisableWrite, "ErrDisableWrite"},
      {&ErrDisableRead, "ErrDisableRead"},
      {&ErrConsensusHashErr, "ErrConsensusHashErr"},
      {&ErrMaxCountPerTime, "ErrMaxCountPerTime"},
      {&ErrInValidFileHeader, "ErrInValidFileHeader"},
  };
  // Hands out a reference to the one shared vector; callers get it as const and cannot alter the
  // rows for another test.
  return *cases;
}

// Works in two passes. The first looks at each row alone and collects the addresses, the second
// compares the errors with one another, so a row that repeats an earlier variable fails in both.
TEST(Errors, TextsAndIdentity) {
  // Addresses seen so far. Two variables may share a message, as ErrFromHex and
  // ErrPrivKeyFromBytes do, so the text could not serve as the key.
  std::set<const void*> seen;
  for (const ErrorCase& c : Cases()) {
    // An error object must convert to true, meaning that an error is present. This is an ASSERT,
    // so the first row that fails ends the test, whereas the EXPECT lines below let the remaining
    // rows run.
    ASSERT_TRUE(*c.err) << c.text;
    // Needs no extra label on failure, since the expected text is printed as part of the mismatch.
    EXPECT_EQ(c.err->message(), c.text);
    // These errors have code -1 throughout, so the code cannot tell one from another; only the
    // text and the identity can.
    EXPECT_EQ(c.err->code(), -1) << c.text;
    // insert gives second as false when the address is already in the set, which catches a row
    // pasted twice under the same variable.
    EXPECT_TRUE(seen.insert(c.err).second) << c.text;
  }
  // The count is written out by hand, so dropping a row from the table is noticed as well. Adding
  // an error to the table means raising this number with it.
  EXPECT_EQ(seen.size(), 169u);
  // Distinct values compare unequal, whatever their texts.
  for (size_t i = 0; i < Cases().size(); ++i) {
    // Starting at i + 1 visits each unordered pair once and keeps an error from being compared
    // with itself, which would be equal. With 169 rows that makes 169 * 168 / 2 = 14196
    // comparisons.
    for (size_t j = i + 1; j < Cases().size(); ++j) {
      // Negates == instead of using !=, so the check goes through the equality operator that
      // callers depend on.
      EXPECT_FALSE(*Cases()[i].err == *Cases()[j].err)
          << Cases()[i].text << " " << Cases()[j].text;
    }
  }
}

// Takes the two sides of identity apart: equal text with different origin must compare unequal,
// and a copy must compare equal although it lives at another address.
TEST(Errors, SameTextStillDifferent) {
  // The shared text is intended by the table too, where both variables are listed with
  // "ErrFromHex". Code that matched on the message could not tell these two errors apart.
  EXPECT_EQ(ErrPrivKeyFromBytes.message(), "ErrFromHex");
  EXPECT_EQ(ErrFromHex.message(), "ErrFromHex");
  EXPECT_FALSE(ErrPrivKeyFromBytes == ErrFromHex);
  // The copy is a separate object, so the equality expected next cannot come from comparing the
  // addresses of the Error objects themselves.
  Error copy = ErrNotFound;
  EXPECT_TRUE(copy == ErrNotFound);
  // A new error made from the same text is a new identity. Code that wants to match ErrNotFound
  // has to return that value or a copy of it, not build one from its text.
  EXPECT_FALSE(NewError("ErrNotFound") == ErrNotFound);
}

}  // namespace
}  // namespace quarnel::config
