#pragma once

// The close code of every modal window: passed to Close and returned by the modal run.
enum DialogResult : int {
  DLG_RESULT_OK = 1,      // "okbtn", or a progress dialog whose work ended
  DLG_RESULT_CANCEL = 2,  // "closebtn", "cancelbtn", Esc, or work stopped by the user
  DLG_RESULT_ERROR = 3,   // a progress dialog whose work failed
};
