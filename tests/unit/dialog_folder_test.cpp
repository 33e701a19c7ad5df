// Qt's dialogs of the host: their texts are Chinese, and the file dialogs open in the folder the
// user last picked a file in, remembered in a file of the profile folder across runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <filesystem>

#include "host/dialog_provider.h"
#include "test_support.h"

using namespace pliantora;
using namespace pliantora::host;
using namespace pliantora::testing;

namespace {

QFileDialog* shown_dialog() {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 10000) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return nullptr;
}

template <class T>
bool wait_for(const std::optional<T>& answer) {
  QElapsedTimer clock;
  clock.start();
  while (!answer && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return answer.has_value();
}

QString default_folder() {
  QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return QDir(docs).exists() ? docs : QDir::homePath();
}

const FileRequest kOpen{"", "", {{"Pliantora 工程", {"pliantora"}}}, false};
const FileRequest kSave{"", "盒子.pliantora", {{"Pliantora 工程", {"pliantora"}}}, false};

/// Opens the open dialog, checks where it starts, picks `file` (or cancels on "").
void pick(DialogProvider& dialogs, const QString& starts_in, const std::string& file) {
  std::optional<std::optional<std::vector<std::string>>> answer;
  dialogs.open(nullptr, kOpen, [&](const std::optional<std::vector<std::string>>& picked) { answer = picked; });
  QFileDialog* d = shown_dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->directory().absolutePath(), starts_in);
  if (file.empty()) {
    d->reject();
  } else {
    d->selectFile(QString::fromStdString(file));
    static_cast<QDialog*>(d)->accept();  // public on the base
  }
  ASSERT_TRUE(wait_for(answer));
  if (file.empty())
    EXPECT_FALSE(answer->has_value());
  else
    EXPECT_EQ(answer->value_or(std::vector<std::string>{}), std::vector<std::string>{file});
}

TEST(FileDialogs, OpenInTheFolderLastPickedInAcrossRuns) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "work/boxes");
  std::filesystem::create_directories(dir / "other");
  write_bytes(dir / "work/boxes/tray.pliantora", "{}");
  write_bytes(dir / "other/lid.pliantora", "{}");
  // The profile folder need not exist yet: the engine makes it when it first stores something.
  const std::string memory = dir / "profile/webview/last-dialog-folder";
  const QString boxes = QString::fromStdString(dir / "work/boxes");

  {
    auto dialogs = make_qt_dialogs(memory);
    pick(*dialogs, default_folder(), "");  // a cancelled dialog remembers nothing
    pick(*dialogs, default_folder(), dir / "work/boxes/tray.pliantora");
    pick(*dialogs, boxes, "");
  }
  EXPECT_EQ(read_bytes(memory), dir / "work/boxes");

  {
    // The next run: the save dialog starts there too, with the suggested name.
    auto dialogs = make_qt_dialogs(memory);
    std::optional<std::optional<std::string>> answer;
    dialogs->save(nullptr, kSave, [&](const std::optional<std::string>& picked) { answer = picked; });
    QFileDialog* d = shown_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->directory().absolutePath(), boxes);
    d->selectFile(QString::fromStdString(dir / "other/new.pliantora"));
    static_cast<QDialog*>(d)->accept();  // public on the base
    ASSERT_TRUE(wait_for(answer));
    EXPECT_EQ(answer->value_or(""), dir / "other/new.pliantora");
    pick(*dialogs, QString::fromStdString(dir / "other"), "");
  }

  // A remembered folder that is gone, or a damaged memory, starts in the default folder again.
  std::filesystem::remove_all(dir / "other");
  pick(*make_qt_dialogs(memory), default_folder(), "");
  write_bytes(memory, "relative/folder");
  pick(*make_qt_dialogs(memory), default_folder(), "");
}

TEST(QtDialogs, SpeakChinese) {
  // Loaded once at start-up (main below), as the host does.
  QMessageBox box;
  EXPECT_EQ(box.addButton(QMessageBox::Yes)->text(), QString::fromUtf8("是(&Y)"));
  EXPECT_EQ(box.addButton(QMessageBox::No)->text(), QString::fromUtf8("否(&N)"));
  EXPECT_EQ(box.addButton(QMessageBox::Cancel)->text(), QString::fromUtf8("取消"));

  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  QStringList labels;
  for (auto* label : dialog.findChildren<QLabel*>()) labels << label->text();
  // "Look in" and "File name".
  for (const char* text : {"查找范围：", "文件名称(&N)："})
    EXPECT_TRUE(labels.contains(QString::fromUtf8(text))) << labels.join(" | ").toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (load_qt_translations() == 0) std::fprintf(stderr, "Qt's translations are not installed\n");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
