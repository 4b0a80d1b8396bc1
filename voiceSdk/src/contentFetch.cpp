/*
 * Fetches the body of a URL on a background thread and hands it out through an attachment that is
 * available before the download ends. create asks the factory for a fetcher and starts the thread;
 * run pushes the body through a SkippingWriter, which cuts off the requested start time, into the
 * attachment's writer. Readers come from the same AttachmentManager, by way of getAttachment.
 * Shutdown raises the cancel flag, waits for the thread and then closes the writer.
 */
#include "alexaClientSDK/contentFetch.h"

#include "alexaClientSDK/logger.h"

namespace alexaClientSDK {
namespace {

constexpr const char* kAttachmentId = "download";
// The stand-in's URL audio is 16 kHz 16-bit mono.
constexpr uint64_t kBytesPerMs = 32;

class DownloadAttachment : public Attachment {
 public:
  explicit DownloadAttachment(std::shared_ptr<AttachmentManager> attachments) : _attachments(std::move(attachments)) {}
  std::unique_ptr<AttachmentReader> createReader(AttachmentReader::Policy policy) override {
    return _attachments->createReader(kAttachmentId, policy);
  }

 private:
  std::shared_ptr<AttachmentManager> _attachments;
};

// Drops the first bytes of the body (a start offset), passes the rest on.
// The fetcher's close is held back: the converter closes the attachment only
// once it has told the observer how the fetch ended, so a reader never sees a
// failed download end as a finished one.
class SkippingWriter : public AttachmentWriter {
 public:
  SkippingWriter(AttachmentWriter& inner, uint64_t skip) : _inner(inner), _skip(skip) {}
  // The count returned includes the dropped bytes, so the fetcher sees them as consumed. With 100
  // bytes to skip and writes of 60, the first is swallowed whole and returns 60, leaving 40; the
  // second drops 40, passes on 20 and returns 40 plus what the inner writer took.
  size_t write(const void* buf, size_t numBytes, WriteStatus* status, std::chrono::milliseconds timeout) override {
    const uint64_t dropped = std::min<uint64_t>(_skip, numBytes);
    _skip -= dropped;
    if (dropped == numBytes) {
      if (status) *status = WriteStatus::OK;
      return numBytes;
    }
    const auto* bytes = static_cast<const char*>(buf) + dropped;
    return dropped + _inner.write(bytes, numBytes - dropped, status, timeout);
  }
  void close() override {}

 private:
  AttachmentWriter& _inner;
  uint64_t _skip;
};

}  // namespace

std::shared_ptr<UrlContentToAttachmentConverter> UrlContentToAttachmentConverter::create(
    std::shared_ptr<HTTPContentFetcherInterfaceFactoryInterface> contentFetcherFactory, const std::string& url,
    std::shared_ptr<ErrorObserverInterface> observer, std::chrono::milliseconds startTime) {
  auto fetcher = contentFetcherFactory ? contentFetcherFactory->create(url) : nullptr;
  if (!fetcher) {
    acsdkError(LogEntry("UrlContentToAttachmentConverter", "createFailed")
                   .d("reason", contentFetcherFactory ? "urlRefused" : "nullContentFetcherFactory"));
    if (observer) observer->onError();
    return nullptr;
  }
  // The thread gets the raw pointer, not a shared one: a shared one would keep the converter alive
  // until the fetch ended, so letting go of it could not cancel the download.
  UrlContentToAttachmentConverter* raw = new UrlContentToAttachmentConverter(std::move(fetcher), observer, startTime);
  auto converter = shareAwayFromThread(raw, raw->_thread);
  converter->_thread.start([raw] { raw->run(); });
  return converter;
}

UrlContentToAttachmentConverter::UrlContentToAttachmentConverter(std::unique_ptr<HTTPContentFetcherInterface> fetcher,
                                                                 std::weak_ptr<ErrorObserverInterface> observer,
                                                                 std::chrono::milliseconds startTime)
    : RequiresShutdown("UrlContentToAttachmentConverter"),
      _fetcher(std::move(fetcher)),
      _observer(std::move(observer)),
      _startTime(std::max(startTime, std::chrono::milliseconds::zero())),
      _attachments(std::make_shared<AttachmentManager>()) {
  _attachment = std::make_shared<DownloadAttachment>(_attachments);
  _writer = _attachments->createWriter(kAttachmentId);
}

UrlContentToAttachmentConverter::~UrlContentToAttachmentConverter() {
  shutdown();
  // Never on the thread itself (see create), so this waits for it.
  _thread.join();
}

std::shared_ptr<Attachment> UrlContentToAttachmentConverter::getAttachment() { return _attachment; }

void UrlContentToAttachmentConverter::run() {
  long code = 0;
  // A start time of 500 ms skips 500 * 32 = 16000 bytes. The constructor has already raised
  // negative times to zero, so the cast to unsigned cannot wrap.
  SkippingWriter writer(*_writer, static_cast<uint64_t>(_startTime.count()) * kBytesPerMs);
  const auto result = _fetcher->fetchInto(writer, kMaxBodyBytes, &_cancel, &code);
  if (result != HTTPContentFetcherInterface::Result::OK && result != HTTPContentFetcherInterface::Result::CANCELLED) {
    acsdkWarn(LogEntry("UrlContentToAttachmentConverter", "fetchFailed")
                  .d("result", fetchResultName(result)).d("httpCode", code));
    if (auto observer = _observer.lock()) observer->onError();
  }
  _writer->close();
}

void UrlContentToAttachmentConverter::doShutdown() {
  // The flag goes up before the wake, so that a request woken here finds it set. Closing waits for
  // the join because run uses the writer until then.
  _cancel = true;
  wakeHttpRequests(&_cancel);
  _thread.join();
  if (_writer) _writer->close();
}

}  // namespace alexaClientSDK
