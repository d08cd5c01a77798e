// Key filters of edits (the class library's OnKeyPress): each character the operator types into
// the edit goes through a filter function first, which may let it pass, change it, or swallow
// it (key := 0). Only typed characters are filtered: Tab, Enter, the arrows, Backspace, Delete
// and the control shortcuts keep their work, except paste (Ctrl+V, Shift+Insert), which comes
// to the filter as character 22.
//
// Main thread only, like the widgets.
#pragma once

#include <functional>

class QLineEdit;

namespace manager {

using TKeyPressFilter = std::function<void(char& key)>;

// Installs the filter on the edit for the edit's lifetime. A character outside ASCII reaches the
// filter as character 1.
void InstallKeyFilter(QLineEdit* edit, TKeyPressFilter filter);

// The filters of the terminal pages:
// the device id: ':' passes, every other key goes through FilterHexKeyPress;
void DeviceIdKeyPress(char& key);
// the address edits: '.' and paste pass, every other key goes through FilterDecKeyPress;
void AddressKeyPress(char& key);
// the number edits: FilterDecKeyPress.
void NumberKeyPress(char& key);

}  // namespace manager
