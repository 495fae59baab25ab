/*
 * Asks for the group's name, file format and destination folder for a WIA scan. On Next it records
 * them in Wia().save and closes with kWiaNext, while Back and Cancel close with kWiaBack and
 * kWiaCancel. The visible format box only copies its index into a hidden box, whose text becomes
 * the lower-case extension. Next refuses an empty name or folder, passes the choice to
 * ChooseWiaGroup, which may refuse it, and asks before going on when all names are taken. Folders
 * are picked through the replaceable ChooseFolder, which defaults to BrowseForFolder.
 */
#include "scanning/TNetWIASetFm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/MessageBoxes.h"
#include "platform/NestedLoop.h"
#include "core/MessageTable.h"
#include "scanning/FileNames.h"
#include "scanning/PictureFolder.h"
#include "scanning/WiaAccess.h"
#include "scanning/WiaRules.h"

namespace scanning {
namespace {

using core::kProductName;

// A points value of 0 keeps the label's own font size.
QLabel* boldLabel(const QString& text, QWidget* parent, int points = 0) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setBold(true);
  if (points > 0) f.setPointSize(points);
  l->setFont(f);
  return l;
}

}  // namespace

// Both outputs are cleared first, so a cancelled choice returns false with both empty; displayName
// is the last path component, so "/home/scans" gives "scans".
bool BrowseForFolder(const std::string& startFolder, std::string& path, std::string& displayName) {
  path.clear();
  displayName.clear();
  const std::string chosen = ChooseFolderFrom(nullptr, startFolder);
  if (chosen.empty()) return false;
  path = chosen;
  displayName = std::filesystem::path(path).filename().string();
  return true;
}

TNetWIASetFm::TNetWIASetFm(QWidget* parent) : QDialog(parent) {
  setObjectName("NetWIASetFm");
  setWindowTitle("Network Scanner");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  ChooseFolder = [](const std::string& start) {
    std::string path, name;
    return BrowseForFolder(start, path, name) ? path : std::string();
  };

  auto* top = new QVBoxLayout(this);
  auto* header = new QWidget(this);
  header->setAutoFillBackground(true);
  QPalette pal = header->palette();
  pal.setColor(QPalette::Window, Qt::white);
  header->setPalette(pal);
  auto* headerLayout = new QVBoxLayout(header);
  headerLayout->addWidget(boldLabel("        Picture Name and Destination ", header, 11));
  headerLayout->addWidget(new QLabel("Select a name and destination for your pictures.", header));
  top->addWidget(header);

  auto* form = new QVBoxLayout;
  form->setContentsMargins(24, 12, 24, 12);
  form->addWidget(new QLabel("1. Type a name for this group of pictures :", this));
  FileNameEdit = new QLineEdit("Picture", this);
  FileNameEdit->setObjectName("FileNameEdit");
  // The name can be no longer than kWiaNameLimit characters.
  FileNameEdit->setMaxLength(static_cast<int>(kWiaNameLimit));
  form->addWidget(FileNameEdit);
  form->addSpacing(8);
  form->addWidget(new QLabel("2. Select a file format :", this));
  FileFmtComboBox = new QComboBox(this);
  FileFmtComboBox->setObjectName("FileFmtComboBox");
  FileFmtComboBox->addItems({"JPG (JPEG Image)", "BMP (Bitmap Image)"});
  form->addWidget(FileFmtComboBox);
  FileFmtComboBox1 = new QComboBox(this);
  FileFmtComboBox1->addItems({"JPG", "BMP", ""});
  FileFmtComboBox1->hide();
  form->addSpacing(8);
  form->addWidget(new QLabel("3. Choose a place to save this group of pictures :", this));
  auto* folderRow = new QHBoxLayout;
  FilePathEdit = new QLineEdit(this);
  FilePathEdit->setObjectName("FilePathEdit");
  BrowseBtn = new QPushButton("Browse ...", this);
  folderRow->addWidget(FilePathEdit, 1);
  folderRow->addWidget(BrowseBtn);
  form->addLayout(folderRow);
  top->addLayout(form);
  top->addStretch(1);

  auto* buttons = new QHBoxLayout;
  BackBtn = new QPushButton("< Back", this);
  NextBtn = new QPushButton("Next >", this);
  CancelBtn = new QPushButton("Cancel", this);
  NextBtn->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(BackBtn);
  buttons->addWidget(NextBtn);
  buttons->addSpacing(12);
  buttons->addWidget(CancelBtn);
  top->addLayout(buttons);
  setFixedSize(480, 360);

  using platform::NestedLoop;
  connect(FileFmtComboBox, &QComboBox::currentIndexChanged, this,
          NestedLoop::slot(*this, [this] { FileFmtComboBoxChange(); }));
  connect(BrowseBtn, &QPushButton::clicked, this, NestedLoop::slot(*this, [this] { BrowseBtnClick(); }));
  connect(NextBtn, &QPushButton::clicked, this, NestedLoop::slot(*this, [this] { NextBtnClick(); }));
  connect(CancelBtn, &QPushButton::clicked, this, NestedLoop::slot(*this, [this] { done(kWiaCancel); }));
  connect(BackBtn, &QPushButton::clicked, this, NestedLoop::slot(*this, [this] { done(kWiaBack); }));
}

void TNetWIASetFm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  platform::NestedLoop::handle(*this, [this] { FormShow(); });
}

void TNetWIASetFm::FormShow() {
  DefaultFolder = DefaultPictureFolder();
  // The folder is filled in only when empty, so one typed or browsed keeps across showings;
  // DefaultFolder is still refreshed each time for BrowseBtnClick.
  if (FilePathEdit->text().isEmpty()) {
    FilePathEdit->setText(PathText(DefaultFolder));
    FilePathEdit->setCursorPosition(static_cast<int>(FilePathEdit->text().size()));
  }
}

void TNetWIASetFm::FileFmtComboBoxChange() {
  // The two boxes share item order, so index 0 maps to "JPG" and index 1 to "BMP".
  FileFmtComboBox1->setCurrentIndex(FileFmtComboBox->currentIndex());
}

void TNetWIASetFm::BrowseBtnClick() {
  // Browsing starts at the typed folder, or at the default one when the field is empty.
  const std::string start = FilePathEdit->text().isEmpty() ? DefaultFolder : PathBytes(FilePathEdit->text());
  const std::string chosen = ChooseFolder(start);
  if (chosen.empty()) return;
  // A separator is added to the chosen folder before it is shown.
  FilePathEdit->setText(PathText(WithSeparator(chosen)));
  FilePathEdit->setCursorPosition(static_cast<int>(FilePathEdit->text().size()));
}

void TNetWIASetFm::NextBtnClick() {
  const auto message = [](const std::string& text) {
    platform::messageBoxes().show(text, kProductName, platform::kMbOk);
  };
  const std::string name = PathBytes(FileNameEdit->text());
  const std::string folder = PathBytes(FilePathEdit->text());
  // Each refusal shows its message and leaves the window open.
  if (name.empty()) return message(core::LoadMessage("SNo_PFile_Name"));
  if (folder.empty()) return message(core::LoadMessage("SNo_PFile_Path"));
  // The hidden box's text gives the extension, so "JPG" becomes "jpg", which is checked here and
  // saved as ".jpg".
  std::string ext = FileFmtComboBox1->currentText().toStdString();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const WiaGroupChoice choice = ChooseWiaGroup(folder, name, ext);
  if (!choice.refusal.empty()) return message(choice.refusal);
  const WiaGroupName& group = choice.group;
  // When every name is taken, the window goes on only after a Yes, and that answer is recorded as
  // the replace flag below.
  if (group.result == WiaGroupResult::AllTaken &&
      platform::messageBoxes().show(core::LoadMessage("SFile_Open_Exist"), windowTitle().toStdString(),
                               platform::kMbYesNo) != platform::kIdYes)
    return;
  // The folder hold from ChooseWiaGroup is passed along with the folder it was taken on.
  Wia().save = {choice.folder, group.name, "." + ext, group.result == WiaGroupResult::AllTaken, choice.folderHold};
  done(kWiaNext);
}

}  // namespace scanning
