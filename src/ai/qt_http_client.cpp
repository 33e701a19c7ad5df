#include "qt_http_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <string_view>

namespace pliantora::ai {

HttpAnswer QtHttpClient::send(const HttpCall& call) {
  HttpAnswer answer;
  // Qt writes a header value as it is: a line break in it would start a header of its own.
  if (call.authorization.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return answer;
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(QString::fromStdString(call.url), QUrl::StrictMode));
  // Qt follows redirections by default and would carry the key to the new address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QByteArray authorization = QByteArray::fromStdString(call.authorization);
  request.setRawHeader("Authorization", authorization);
  authorization.fill('\0');

  QNetworkReply* reply;
  if (call.method == HttpCall::Method::Post) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    reply = manager.post(request, QByteArray::fromStdString(call.body));
  } else {
    reply = manager.get(request);
  }

  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
    if (answer.oversize) return;
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299) return;  // a failed answer's body is never read
    answer.body += reply->readAll().toStdString();
    if (call.body_limit && answer.body.size() > call.body_limit) {
      answer.oversize = true;
      answer.body.clear();
      reply->abort();
    }
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  deadline.start(call.deadline);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  deadline.stop();

  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool complete = reply->error() == QNetworkReply::NoError;
  if (answer.oversize && status >= 200 && status <= 299) {
    answer.status = status;
  } else if (complete && status >= 200 && status <= 299) {
    answer.ok = true;
    answer.status = status;
    answer.body += reply->readAll().toStdString();
    if (call.body_limit && answer.body.size() > call.body_limit) {
      answer.ok = false;
      answer.oversize = true;
      answer.body.clear();
    }
  } else {
    // An answer that broke off counts as none; an answer with a failing status keeps it.
    answer.oversize = false;
    answer.body.clear();
    answer.status = status >= 300 ? status : 0;
  }
  delete reply;
  return answer;
}

}  // namespace pliantora::ai
