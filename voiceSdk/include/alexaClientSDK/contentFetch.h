// Downloads for URL sources: a fetcher GETs one URL from the configured
// service host into an attachment, and the converter hands that attachment to
// a media player while the body is still arriving.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "alexaClientSDK/attachment.h"
#include "alexaClientSDK/context.h"
#include "alexaClientSDK/http.h"
#include "alexaClientSDK/ownThread.h"

namespace alexaClientSDK {

class HTTPContentFetcherInterface {
 public:
  enum class Result {
    OK = 0,           // the whole body is in the writer
    HTTP_ERROR = 1,   // the service answered with a status other than 2xx
    TRANSPORT_ERROR = 2,  // no answer, or the transfer was cut
    TOO_LARGE = 3,    // the body passed the limit; what came is in the writer
    REFUSED = 4,      // not an http URL of the configured service host; nothing read
    CANCELLED = 5,
  };
  virtual ~HTTPContentFetcherInterface() = default;
  virtual const std::string& getUrl() const = 0;
  // The whole body in memory (up to HttpRequest's default limit).
  virtual HttpResponse fetch(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) = 0;
  // Writes the body into writer as it arrives and closes the writer at the
  // end. cancel, when set, stops the transfer. httpCode gets the status.
  virtual Result fetchInto(AttachmentWriter& writer, size_t maxBodyBytes, const std::atomic<bool>* cancel,
                           long* httpCode) = 0;
};

const char* fetchResultName(HTTPContentFetcherInterface::Result result);

class HTTPContentFetcherInterfaceFactoryInterface {
 public:
  virtual ~HTTPContentFetcherInterfaceFactoryInterface() = default;
  // Null for a URL that may not be fetched.
  virtual std::unique_ptr<HTTPContentFetcherInterface> create(const std::string& url) = 0;
};

// A downloaded body that readers can read while it grows.
class Attachment {
 public:
  virtual ~Attachment() = default;
  // Null once a reader exists (one reader per attachment).
  virtual std::unique_ptr<AttachmentReader> createReader(AttachmentReader::Policy policy) = 0;
};

class UrlContentToAttachmentConverter : public RequiresShutdown {
 public:
  class ErrorObserverInterface {
   public:
    virtual ~ErrorObserverInterface() = default;
    // The fetch failed: an HTTP error, a cut transfer, a refused URL or a
    // body over kMaxBodyBytes.
    virtual void onError() = 0;
  };
  static constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

  // Starts the download at once; null for a null factory or a URL the
  // factory refuses (the observer hears onError then too). startTime skips
  // that much of a 16 kHz 16-bit body.
  static std::shared_ptr<UrlContentToAttachmentConverter> create(
      std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> contentFetcherFactory, const std::string& url,
      std::shared_ptr<ErrorObserverInterface> observer,
      std::chrono::milliseconds startTime = std::chrono::milliseconds::zero());
  ~UrlContentToAttachmentConverter() override;

  std::shared_ptr<Attachment> getAttachment();
  std::chrono::milliseconds getStartStreamingPoint() const { return _startTime; }

 protected:
  void doShutdown() override;

 private:
  UrlContentToAttachmentConverter(std::unique_ptr<HTTPContentFetcherInterface> fetcher,
                                  std::weak_ptr<ErrorObserverInterface> observer, std::chrono::milliseconds startTime);
  void run();

  std::unique_ptr<HTTPContentFetcherInterface> _fetcher;
  std::weak_ptr<ErrorObserverInterface> _observer;
  const std::chrono::milliseconds _startTime;
  std::shared_ptr<AttachmentManager> _attachments;
  std::shared_ptr<Attachment> _attachment;
  std::unique_ptr<AttachmentWriter> _writer;
  std::atomic<bool> _cancel{false};
  OwnThread _thread;
};

}  // namespace alexaClientSDK
