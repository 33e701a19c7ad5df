// The command channel refuses a call above its bound before anything of it is copied or parsed.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "host/channel.h"
#include "lib/json.h"

using namespace pliantora::host;

namespace {

class Recorder final : public ChannelReceiver {
 public:
  int calls = 0;
  qsizetype last_payload = -1;
  void handle_call(const QString&, const QString&, const QString& payload, bool, const QString&) override {
    ++calls;
    last_payload = payload.size();
  }
  /// The deliveries the host withdrew.
  std::vector<int> withdrawn;
  std::vector<int> acknowledged;
  bool handle_delivered(int delivery, bool) override {
    acknowledged.push_back(delivery);
    return std::find(withdrawn.begin(), withdrawn.end(), delivery) == withdrawn.end();
  }
};

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

const std::string kKey = "0123456789abcdefghij";

TEST(ChannelBound, A200MegabyteCallIsRefusedUnreadAndMemoryStaysWhereItWas) {
  Recorder host;
  HostChannel channel(host, kKey, [] { return true; });
  struct Reply {
    QString id;
    bool ok;
    QString json;
  };
  std::vector<Reply> replies;
  QObject::connect(&channel, &HostChannel::reply, [&](const QString& id, bool ok, const QString& json) {
    replies.push_back({id, ok, json});
  });

  // One buffer of 200 M units; the calls below see parts of it without copies of their own.
  QString buffer(200'000'000, QChar(u'x'));
  const long before = peak_kib();
  const QString name = QStringLiteral("save_project_atomic");
  const QString headers = QStringLiteral("{}");
  QString answer = channel.call(QString::fromStdString(kKey), QStringLiteral("c1"), name, buffer, false, headers);
  EXPECT_EQ(answer, QString::fromUtf8(kCallTooLarge));
  EXPECT_EQ(host.calls, 0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].id, QStringLiteral("c1"));
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].json.toStdString(), pliantora::write_json(pliantora::Json(kCallTooLarge)));
  EXPECT_LT(peak_kib() - before, 32 * 1024) << "the refused call was copied";

  // The bound counts the whole call: at it the call is taken, one unit more is refused.
  const qsizetype room = kCallSizeLimit - name.size() - headers.size();
  QString at = QString::fromRawData(buffer.constData(), room);
  QString over = QString::fromRawData(buffer.constData(), room + 1);
  EXPECT_EQ(channel.call(QString::fromStdString(kKey), QStringLiteral("c2"), name, at, false, headers), QString());
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(host.last_payload, room);
  EXPECT_EQ(channel.call(QString::fromStdString(kKey), QStringLiteral("c3"), name, over, false, headers),
            QString::fromUtf8(kCallTooLarge));
  EXPECT_EQ(host.calls, 1);
}

// The page runs an event's handler only on an empty answer: one the host withdrew gets its own.
TEST(ChannelBound, AnAcknowledgementOfAWithdrawnEventIsAnsweredSo) {
  Recorder host;
  host.withdrawn = {2};
  HostChannel channel(host, kKey, [] { return true; });
  const QString key = QString::fromStdString(kKey);
  EXPECT_EQ(channel.delivered(key, 1, true), QString());
  EXPECT_EQ(channel.delivered(key, 2, true), QString::fromLatin1(kWithdrawn));
  // Without the key, or with a number out of range, nothing reaches the host.
  EXPECT_NE(channel.delivered(QStringLiteral("wrong"), 3, true), QString());
  EXPECT_NE(channel.delivered(3, true), QString());
  EXPECT_EQ(channel.delivered(key, 1e300, true), QString());
  EXPECT_EQ(host.acknowledged, (std::vector<int>{1, 2}));
}

}  // namespace
