/*
 * Picks the folder a group of pictures is saved to and lets the user pick another.
 * DefaultPictureFolder gathers the desktop's pictures folder, the program's folder and home, and
 * ChooseDefaultFolder takes the first that passes IsWritableFolder.
 */
#include "scanning/PictureFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <filesystem>
#include <unistd.h>

#include "platform/NestedLoop.h"
#include "scanning/FileNames.h"

namespace scanning {
std::string ChooseDefaultFolder(const FolderChoices& choices,
                                const std::function<bool(const std::string&)>& writableFolder) {
  // Pictures is tried before program; an empty entry is skipped without calling the test.
  for (const std::string* folder : {&choices.pictures, &choices.program})
    if (!folder->empty() && writableFolder(*folder)) return WithSeparator(*folder);
  // Home is returned unchecked, so a result always exists.
  return WithSeparator(choices.home);
}

bool IsWritableFolder(const std::string& folder) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as false rather than throw.
  // X_OK is needed as well as W_OK to create files inside the folder.
  return std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string DefaultPictureFolder() {
  const FolderChoices choices{
      PathBytes(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)),
      PathBytes(QCoreApplication::applicationDirPath()), PathBytes(QDir::homePath())};
  return ChooseDefaultFolder(choices, IsWritableFolder);
}

std::string ChooseFolderFrom(QWidget* parent, const std::string& initial) {
  QFileDialog chooser(parent, "Select a destination folder", PathText(initial));
  chooser.setFileMode(QFileDialog::Directory);
  chooser.setOption(QFileDialog::ShowDirsOnly);
  // A rejected dialog and an accepted one with nothing selected both give an empty string.
  if (platform::NestedLoop::exec(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
  return PathBytes(chooser.selectedFiles().front());
}

}  // namespace scanning
