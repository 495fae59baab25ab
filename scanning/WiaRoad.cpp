/*
 * Implements WiaWindows over the two road windows, both made once with one parent. Each window
 * runs modally in a nested loop and its result comes back unchanged; messages show in an OK box.
 */
#include "scanning/WiaRoad.h"

#include "core/MessageTable.h"
#include "platform/MessageBoxes.h"
#include "platform/NestedLoop.h"

namespace scanning {

WiaRoad::WiaRoad(QWidget* parent)
    : SetFm(std::make_unique<TNetWIASetFm>(parent)), SaveFm(std::make_unique<TNetWIASaveFm>(parent)) {}

int WiaRoad::ShowSettings() { return platform::NestedLoop::exec(*SetFm); }

int WiaRoad::ShowSave() { return platform::NestedLoop::exec(*SaveFm); }

void WiaRoad::Message(const std::string& text) {
  platform::messageBoxes().show(text, core::kProductName, platform::kMbOk);
}

}  // namespace scanning
