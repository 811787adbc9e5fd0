// The line codes of the host record.
#pragma once

// Line codes: what the host reports in the record's line_result (after a call
// or fax) and connect_cause (after ConnectCall). 0x34xx carries the network's
// clearing cause: 0x3480 plus the cause value, or 0x3400 plus the value when
// the line leaves out the 0x80 flag; both forms are named where a module tells
// them apart. Which status, note or prompt a code leads to is each module's
// own decision (the switches in linehook, ringpost, inpage, outdial's journal
// and the reason sentences of the notification mail).
enum KwexLineCode : int {
  kLineClearedNoCause = 0x3400,              // cleared, no cause given (unflagged)
  kLineNormalClearingUnflagged = 0x3410,     // cleared normally (unflagged)
  kLineBusyUnflagged = 0x3411,               // busy (unflagged)
  kLineNormalUnspecifiedUnflagged = 0x341F,  // cleared, reason unspecified (unflagged)
  kLineIncompatibleUnflagged = 0x3458,       // incompatible destination (unflagged)
  kLineNoCause = 0x3480,                     // cleared, no cause given
  kLineUnknownNumber = 0x3481,               // the number is not allocated
  kLineNoRoute = 0x3483,                     // no route to the destination
  kLineNormalClearing = 0x3490,              // cleared normally (also: nobody answered)
  kLineBusy = 0x3491,                        // busy
  kLineNoUserResponding = 0x3492,            // no terminal answered at the line
  kLineNoAnswer = 0x3493,                    // alerted, but nobody answered
  kLineOutOfOrder = 0x349B,                  // the destination is out of order
  kLineBadNumberFormat = 0x349C,             // the number is malformed
  kLineNormalUnspecified = 0x349F,           // cleared, reason unspecified (hung up)
  kLineNoCircuit = 0x34A2,                   // no circuit or channel free
  kLineChannelUnavailable = 0x34AC,          // the requested channel is not available
  kLineLinkBroken = 0x3301,                  // the line broke off or lost its channel
  kLineFaxRemoteAbort = 0x3314,              // the remote side ended the fax transfer
  kLineFaxRemoteError = 0x3315,              // the fax transfer ended on a remote procedure error
};
