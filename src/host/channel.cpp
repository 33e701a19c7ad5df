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

void HostChannel::call(const QString& key, const QString& id, const QString& name, const QString& payload, bool bytes,
                       const QString& headers) {
  if (!accept(key)) {
    emit reply(id, false, QString::fromStdString(write_json(Json("invalid channel key"))));
    return;
  }
  host_.handle_call(id, name, payload, bytes, headers);
}

void HostChannel::delivered(const QString& key, double delivery, bool handled) {
  if (!accept(key)) return;
  if (auto id = to_int(delivery)) host_.handle_delivered(*id, handled);
}

void HostChannel::answer(const QString& id, bool ok, const std::string& json) {
  emit reply(id, ok, QString::fromStdString(json));
}

}  // namespace pliantora::host
