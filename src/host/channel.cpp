#include "channel.h"

#include <QMetaObject>

#include "host.h"
#include "lib/command_call.h"
#include "lib/invoke_key.h"
#include "lib/json.h"

namespace pliantora::host {

HostChannel::HostChannel(Host& host, std::string key, std::function<bool()> from_app_origin, QObject* parent)
    : QObject(parent), host_(host), key_(std::move(key)), from_app_origin_(std::move(from_app_origin)) {}

bool HostChannel::accept(const QString& key) const {
  return from_app_origin_() && invoke_key_matches(key_, key.toStdString());
}

namespace {
const QString kRefusal = QStringLiteral("invalid channel key");
}  // namespace

QString HostChannel::refuse(const QString& id) {
  emit reply(id, false, QString::fromStdString(write_json(Json(kRefusal.toStdString()))));
  return kRefusal;
}

QString HostChannel::call(const QString& key, const QString& id, const QString& name, const QString& payload,
                          bool bytes, const QString& headers) {
  if (!accept(key)) return refuse(id);
  host_.handle_call(id, name, payload, bytes, headers);
  return {};
}

QString HostChannel::call(const QString& id, const QString&, const QString&, bool, const QString&) {
  return refuse(id);
}

QString HostChannel::delivered(const QString& key, double delivery, bool handled) {
  if (!accept(key)) return kRefusal;
  if (auto id = to_int(delivery)) host_.handle_delivered(*id, handled);
  return {};
}

QString HostChannel::delivered(double, bool) { return kRefusal; }

void HostChannel::answer(const QString& id, bool ok, const std::string& json) {
  emit reply(id, ok, QString::fromStdString(json));
}

}  // namespace pliantora::host
