// The command channel refuses a call above its bound before anything of it is copied or parsed.
#include <gtest/gtest.h>
#include <sys/resource.h>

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
  void handle_delivered(int, bool) override {}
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

}  // namespace
