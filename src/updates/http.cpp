/*
 * Performs one blocking HTTP GET on Qt's network stack and returns status, body or failure in an
 * HttpResult. http_get builds the request, then runs a local event loop in which the reply's
 * signals and two timers drive a Transfer. The Transfer decides when the final status is known,
 * collects the body within the limit and records why it aborted, if it did. After the loop ends,
 * on_finished settles the result, so it must run last.
 */
#include "http.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <mutex>

namespace pliantora::updates {
namespace {

constexpr int kMaxRedirects = 10;

// Whole seconds are shortened: 2000 gives "2 s", 1500 gives "1500 ms".
std::string duration_text(std::chrono::milliseconds ms) {
  if (ms.count() % 1000 == 0) return std::to_string(ms.count() / 1000) + " s";
  return std::to_string(ms.count()) + " ms";
}

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// Transfer state of one request; everything runs on the calling thread's event loop.
struct Transfer {
  const HttpRequest& request;
  QNetworkReply* reply = nullptr;
  HttpResult result;
  bool reading_body = false;                // a 2xx answer other than 204 arrived
  bool status_known = false;                // the final status is in result.status
  std::optional<HttpResult::Failure> stop;  // why we aborted, if we did
  std::string stop_text;

  explicit Transfer(const HttpRequest& r) : request(r) {}

  void abort_with(HttpResult::Failure failure, std::string text) {
    // The first reason wins. It is stored before the abort, because aborting emits signals at once
    // and the handlers they reach must already see it.
    if (stop) return;
    stop = failure;
    stop_text = std::move(text);
    reply->abort();
  }

  void on_headers() {
    // Header changes can be signalled more than once; only the first final status counts.
    if (status_known || stop) return;
    QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid()) return;
    int status = code.toInt();
    // A redirect that is being followed is not the answer.
    if (status >= 300 && status <= 399 && reply->header(QNetworkRequest::LocationHeader).isValid()) return;
    status_known = true;
    result.status = status;
    if (!is_2xx(status) || status == 204) {
      // The body of these answers is never read.
      stop = HttpResult::Failure::None;
      reply->abort();
      return;
    }
    reading_body = true;
    QByteArray encoding = reply->rawHeader("Content-Encoding");
    QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // Qt unpacks compressed bodies, so an announced length then counts packed bytes and says
    // nothing about the limit. Only a plain body can be refused this early; on_data checks the
    // rest.
    if ((encoding.isEmpty() || encoding == "identity") && announced.isValid() &&
        announced.toULongLong() > request.body_limit)
      return abort_with(HttpResult::Failure::TooLarge, request.body_limit_text);
    if (request.reserve) result.body.reserve(request.reserve);
  }

  void on_data() {
    // Makes sure the status has been judged before any byte is taken as body.
    if (!status_known) on_headers();
    if (stop || !reading_body) return;
    qint64 available = reply->bytesAvailable();
    if (available <= 0) return;
    std::size_t old = result.body.size();
    // Checked before the buffer grows: with a limit of 100 and 90 bytes held, 20 more give 110 and
    // abort, while 10 more just fit.
    if (old + static_cast<std::uint64_t>(available) > request.body_limit)
      return abort_with(HttpResult::Failure::TooLarge, request.body_limit_text);
    result.body.resize(old + static_cast<std::size_t>(available));
    qint64 got = reply->read(result.body.data() + old, available);
    // Trims the buffer to what was really read; a read error counts as nothing.
    result.body.resize(old + static_cast<std::size_t>(got > 0 ? got : 0));
  }

  void on_finished() {
    // Our own abort also leaves an error on the reply, so the stored reason is settled before that
    // error is looked at. A failure never hands out a partial body.
    if (stop) {
      if (*stop != HttpResult::Failure::None) {
        result.failure = *stop;
        result.error = stop_text;
        result.body.clear();
      }
      return;
    }
    // Takes the bytes still waiting in the reply. This can pass the limit and set stop, in which
    // case the second call ends in the branch above.
    on_data();
    if (stop) return on_finished();
    if (reply->error() == QNetworkReply::NoError) {
      if (!status_known) {
        status_known = true;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      }
      return;
    }
    // Content and server errors stand for an error status; lower codes are transport failures
    // (too many redirects among them, which also leave a status behind).
    QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    bool status_error = reply->error() >= QNetworkReply::ContentAccessDenied;
    // For example, a 404 that reaches this point gives status 404 with an empty body and no
    // failure.
    if (!reading_body && status_error && code.isValid() && !is_2xx(code.toInt())) {
      result.status = code.toInt();  // an error status: an answer, not a failure
      result.body.clear();
      return;
    }
    // A break after a good status is a Body failure; one before it is a Transport failure.
    result.failure = reading_body ? HttpResult::Failure::Body : HttpResult::Failure::Transport;
    result.error = reply->errorString().toStdString();
    result.body.clear();
  }
};

}  // namespace

HttpResult http_get(const HttpRequest& request) {
  static std::once_flag proxies;
  std::call_once(proxies, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });

  QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(request.url), QUrl::StrictMode);
  if (!url.isValid()) {
    HttpResult r;
    r.failure = HttpResult::Failure::Transport;
    r.error = "invalid URL " + request.url + ": " + url.errorString().toStdString();
    return r;
  }

  QNetworkAccessManager manager;
  // Redirects from https to http are not followed.
  manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkRequest req(url);
  req.setRawHeader("Accept", QByteArray::fromStdString(request.accept));
  req.setRawHeader("User-Agent", QByteArray::fromStdString(request.user_agent));
  req.setMaximumRedirectsAllowed(kMaxRedirects);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  // Neither reads from a cache nor writes to one, so the answer comes from the network.
  req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // Our own limit bounds the body; Qt's ratio check would refuse highly compressible installers.
  req.setDecompressedSafetyCheckThreshold(-1);
  if (!request.extra_ca_pem.empty()) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Added to the default authorities, which stay valid.
    tls.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(request.extra_ca_pem), QSsl::Pem));
    req.setSslConfiguration(tls);
  }

  Transfer t(request);
  QEventLoop loop;
  t.reply = manager.get(req);
  // Declared after the manager, so the reply is destroyed before it.
  std::unique_ptr<QNetworkReply> owned(t.reply);

  QTimer deadline, stall;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  stall.setSingleShot(true);
  // Counts from the start of the request and is never restarted, so it bounds the whole transfer,
  // however steadily data arrives.
  if (request.deadline) {
    QObject::connect(&deadline, &QTimer::timeout, [&] {
      t.abort_with(HttpResult::Failure::Transport,
                   "the request to " + request.url + " timed out after " + duration_text(*request.deadline));
    });
    deadline.start(*request.deadline);
  }
  if (request.stall) {
    QObject::connect(&stall, &QTimer::timeout, [&] {
      // Silence before a good status counts as Transport, silence during the body as Body.
      t.abort_with(t.reading_body ? HttpResult::Failure::Body : HttpResult::Failure::Transport,
                   "no data arrived from " + request.url + " for " + duration_text(*request.stall));
    });
    stall.start(*request.stall);
  }
  auto progressed = [&] {
    // Each sign of life starts the wait anew, but not after an abort.
    if (request.stall && !t.stop) stall.start(*request.stall);
  };
  QObject::connect(t.reply, &QNetworkReply::metaDataChanged, [&] {
    progressed();
    t.on_headers();
  });
  QObject::connect(t.reply, &QNetworkReply::readyRead, [&] {
    progressed();
    t.on_data();
  });
  QObject::connect(t.reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // If the reply has already finished, its signal has passed and the loop would never be told to
  // quit.
  if (!t.reply->isFinished()) loop.exec();
  deadline.stop();
  stall.stop();
  t.on_finished();
  // A member is not moved implicitly on return, so without the move the whole body would be
  // copied.
  return std::move(t.result);
}

}  // namespace pliantora::updates
