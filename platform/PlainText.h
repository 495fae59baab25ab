#pragma once
// Texts from outside the program (the names of servers, devices, makers, holders, queues, ports
// and files, what a version server says) are shown as they are written: never read as markup,
// never a link, never a menu's mnemonic.
//
// Every label of a Qt program that links this shows plain text and opens nothing: each is made so
// as it is first polished, by a filter the application object gets when it is made. Tool tips and
// the message boxes' texts are labels too. Menus and rows drawn by hand take their captions
// through the functions below.
#include <QString>
#include <string>

class QLabel;

namespace platform {

// Plain text, no link that a click or a key could open.
void ShowPlain(QLabel& label);

// A menu caption showing `text` as written: "&" is itself (not the mnemonic's mark), and a tab or
// a line break is a blank (a tab would start the shortcut's column).
QString MenuCaption(const std::string& text);

}  // namespace platform
