/*
 * Drives a whole migration through the real form, with both runs and the protocol ticked, and
 * collects what it left.
 */
#include "tests/MigrationRun.h"

#include "app/widgets/TStatusBar.h"
#include "tests/MessageBoxRecorder.h"
#include "tests/TestSupport.h"

#include <QCheckBox>

MigrationRun MigrateBothRuns(TestDatabase& db, bool stopOnError, int heldRowsAnswer,
                             const std::function<void()>& atStart) {
  // The recorder is declared before the form and so outlives it: a box shown while the form is
  // built or destroyed still reaches the recorder.
  const UseDatabase use(&db.Database());
  const MessageBoxRecorder boxes(heldRowsAnswer);
  WindowActingAtStart form;
  form.atStart = atStart;
  form.CheckInfo->setChecked(true);
  form.CheckObjs->setChecked(true);
  form.CheckLog->setChecked(true);
  form.CheckStopErr->setChecked(stopOnError);
  form.ButtonDOClick();
  return {form.LastCommand(),
          {form.StatusBar13->Tag(), form.StatusBar11->Tag(), form.StatusBar12->Tag(), form.StatusBar21->Tag(),
           form.StatusBar22->Tag(), form.StatusBar24->Tag()},
          boxes.Messages(),
          boxes.Questions(),
          form.LogLines(),
          db.Database().FailureNotes()};
}
