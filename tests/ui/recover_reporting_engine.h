#pragma once
// An engine stand-in for the recover window's tests that keeps the recover report the run hands
// it, so that its RecoverInto can report progress (and meet a stop) the way a real engine does.
#include "engine/core/recovery_engine_stubs.h"

class CRecoverReportingEngine : public CRecoveryEngineStubs {
 public:
  int32_t SetProgressCallback(ScanProgressCallback, RecoverProgressCallback recover, void* context,
                              int32_t) override {
    callback_ = recover;
    context_ = context;
    return 0;
  }

 protected:
  // The run's answer to `percent` of the file at `path`; 0 when no report was handed over.
  int32_t Report(int32_t percent, const char* path = "") {
    return callback_ ? callback_(context_, percent, 100, 0, path) : 0;
  }

 private:
  RecoverProgressCallback callback_ = nullptr;
  void* context_ = nullptr;
};
