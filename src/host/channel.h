// The object the page's command channel talks to. Every call carries the channel key; calls
// without it are refused before anything else is looked at. Every call is answered: refusals come
// back as the text the method returns (the channel's own response) and, where the call names its
// id, through `reply` as well.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

namespace pliantora::host {

/// The largest call the channel takes, in UTF-16 units of its name, payload and headers together:
/// a 20 MB project text with every character escaped six-fold, and room for the rest. Anything
/// larger is refused before it is looked at, so no call makes the host hold more.
inline constexpr qsizetype kCallSizeLimit = 6 * qsizetype{20'000'000} + 1'000'000;
inline constexpr const char* kCallTooLarge = "请求数据过大，未处理";
/// The answer to the acknowledgement of an event the host withdrew before the page took it.
inline constexpr const char* kWithdrawn = "withdrawn";

/// What the channel hands the calls it takes to (the host), on the main thread.
class ChannelReceiver {
 public:
  virtual ~ChannelReceiver() = default;
  virtual void handle_call(const QString& id, const QString& name, const QString& payload, bool bytes,
                           const QString& headers) = 0;
  /// False when the host withdrew the event meanwhile (the page was too busy to take it in time):
  /// the page then leaves it unhandled.
  virtual bool handle_delivered(int delivery, bool handled) = 0;
};

class HostChannel : public QObject {
  Q_OBJECT

 public:
  HostChannel(ChannelReceiver& receiver, std::string key, std::function<bool()> from_app_origin,
              QObject* parent = nullptr);

  /// One command call: `payload` is JSON text, or Base64 bytes when `bytes` is set; `headers` is
  /// the JSON text of the request headers. A call above `kCallSizeLimit` is refused unread.
  /// Gives "" once the call is taken (its answer follows through `reply`), else the refusal.
  Q_INVOKABLE QString call(const QString& key, const QString& id, const QString& name, const QString& payload,
                           bool bytes, const QString& headers);
  /// A call without the key: refused by its id.
  Q_INVOKABLE QString call(const QString& id, const QString& name, const QString& payload, bool bytes,
                           const QString& headers);
  /// The page received event delivery `delivery`; `handled` tells whether a callback takes it.
  /// The page runs that callback only after this answers "". The number arrives as the page sent
  /// it and is range-checked here, never converted blindly. Gives "" when taken, `kWithdrawn` for
  /// an event the host withdrew meanwhile, else the refusal.
  Q_INVOKABLE QString delivered(const QString& key, double delivery, bool handled);
  /// An acknowledgement without the key: refused.
  Q_INVOKABLE QString delivered(double delivery, bool handled);

  /// Answers call `id` on the main thread.
  void answer(const QString& id, bool ok, const std::string& json);

 signals:
  void reply(const QString& id, bool ok, const QString& json);
  // The page listens to this signal by its name. It hides QObject::event from name lookup on this
  // class only; Qt still delivers events through the virtual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  void event(double handler, const QString& name, double eventId, const QString& payload, int delivery);
#pragma GCC diagnostic pop

 private:
  bool accept(const QString& key) const;
  /// Refuses call `id` with `text`: the page's `reply` and the method's own answer.
  QString refuse(const QString& id, const QString& text);

  ChannelReceiver& receiver_;
  std::string key_;
  std::function<bool()> from_app_origin_;
};

}  // namespace pliantora::host
