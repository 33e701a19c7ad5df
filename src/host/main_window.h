// The window "main". Its close request goes to the page while the page listens for it; the page
// closes the window by destroying it.
#pragma once

#include <QTimer>
#include <QWidget>

#include <functional>

class QWebEngineView;

namespace pliantora::host {

class MainWindow : public QWidget {
  Q_OBJECT
 public:
  /// `on_close_request` decides: true lets the close happen now.
  MainWindow(std::string label, std::function<bool()> on_close_request);

  const std::string& label() const { return label_; }
  void set_view(QWebEngineView* view);
  QWebEngineView* view() const { return view_; }

  /// Closes for good, whoever listens.
  void destroy_window();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string label_;
  std::function<bool()> on_close_request_;
  QWebEngineView* view_ = nullptr;
  bool destroying_ = false;
};

}  // namespace pliantora::host
