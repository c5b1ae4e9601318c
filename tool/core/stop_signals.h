// SIGTERM, SIGINT and SIGHUP during a batch: noted rather than fatal, so that the batch removes
// its temporary files before it ends the way the signal would have ended it.
#ifndef TOOL_STOP_SIGNALS_H
#define TOOL_STOP_SIGNALS_H

class stop_signals {
 public:
  // Catches the signals for the object's lifetime; the destructor puts the old actions back.
  stop_signals();
  ~stop_signals();
  stop_signals(const stop_signals &) = delete;
  stop_signals &operator=(const stop_signals &) = delete;

  // A signal has come: stop at the next file, remove temporary files, write no manifest.
  static bool requested();
  // The signal that came, 0 when none.
  static int number();
  // Ends the process with the signal that came, after the caller has cleaned up; returns when
  // none came.
  static void raise_again();
};

#endif
