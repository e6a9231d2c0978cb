#include "check/PageFetch.h"

#include "common/DateTime.h"
#include "common/FileNames.h"
#include "common/PosixFile.h"
#include "common/Text.h"
#include "fetch/core/DocName.h"
#include "form/Seams.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {

namespace {

std::string ErrnoText(int err) {
    return std::strerror(err);
}

// Whether the process may write the file by its permissions. The superuser passes every check of
// the system, so for it a file without any write bit counts as read-only: the operator made it so.
bool Writable(const std::filesystem::path& p, const struct stat& st) {
    if (::geteuid() == 0) {
        return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    }
    return ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) == 0;
}

// Holds a flag raised for as long as it lives, however the scope is left.
class Flag {
public:
    explicit Flag(bool& flag) : Raised(flag) { Raised = true; }
    ~Flag() { Raised = false; }
    Flag(const Flag&) = delete;
    Flag& operator=(const Flag&) = delete;

private:
    bool& Raised;
};

// Pieces in which a stored page is read back.
constexpr size_t ReadPiece = 1 << 20;

// Buffered writes to a file descriptor. The first failed write or close is remembered; later
// writes are then dropped, so a full disk costs no further system calls.
class FdBuf : public std::streambuf {
public:
    using WriteFn = std::function<ssize_t(int, const char*, size_t)>;
    FdBuf(int fd, WriteFn write) : Fd(fd), Write(std::move(write)) {
        setp(Data.data(), Data.data() + Data.size());
    }
    ~FdBuf() override { Close(); }
    FdBuf(const FdBuf&) = delete;
    FdBuf& operator=(const FdBuf&) = delete;

    // The errno of the first failed write, 0 when none.
    int Error() const { return Err; }
    // The file's identity, for removing it by name only while it is still this file.
    bool Identity(struct stat& st) const { return Fd >= 0 && ::fstat(Fd, &st) == 0; }

    // Writes what is buffered and closes; the errno of the first failure, 0 when none.
    int Close() {
        if (Fd >= 0) {
            Drain();
            if (::close(Fd) != 0 && Err == 0) {
                Err = errno;
            }
            Fd = -1;
        }
        return Err;
    }

protected:
    int_type overflow(int_type ch) override {
        if (!Drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n < static_cast<std::streamsize>(Data.size())) {
            return std::streambuf::xsputn(s, n);
        }
        // A large piece goes straight to the file instead of through the buffer.
        if (!Drain() || !WriteAll(s, static_cast<size_t>(n))) {
            return 0;
        }
        return n;
    }

    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        const auto n = static_cast<size_t>(pptr() - pbase());
        setp(Data.data(), Data.data() + Data.size());
        return WriteAll(Data.data(), n);
    }

    bool WriteAll(const char* p, size_t n) {
        if (Err != 0 || Fd < 0) {
            return false;
        }
        while (n > 0) {
            const ssize_t w = Write ? Write(Fd, p, n) : ::write(Fd, p, n);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                Err = errno;
                return false;
            }
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    int Fd;
    WriteFn Write;
    int Err = 0;
    std::array<char, 65536> Data{};
};

struct FdBufHolder {
    FdBufHolder(int fd, FdBuf::WriteFn write) : Buf(fd, std::move(write)) {}
    FdBuf Buf;
};

// The reason a failed write of the document gives the GET.
std::string StoreReason(int err) {
    if (err == ENOSPC || err == EDQUOT) {
        return "Disk full while storing the page";
    }
    return "Cannot store the page: " + ErrnoText(err);
}

} // namespace

// The document file as the client's receive stream.
class PageFetch::DocWriter : private FdBufHolder, public std::ostream {
public:
    DocWriter(int fd, FdBuf::WriteFn write) : FdBufHolder(fd, std::move(write)), std::ostream(&Buf) {}
    int Close() { return Buf.Close(); }
    int Error() const { return Buf.Error(); }
    bool Identity(struct stat& st) const { return Buf.Identity(st); }
};

std::string DocNameProblem(std::string_view name) {
    if (name.empty()) {
        return "Document name refused (it is empty)";
    }
    if (name.find_first_of("/\\") != std::string_view::npos) {
        return "Document name refused (it would be read as a path)";
    }
    if (name.find_first_not_of('.') == std::string_view::npos) {
        return "Document name refused (it is made of dots only)";
    }
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            return "Document name refused (it holds control characters)";
        }
    }
    if (name.front() == '.') {
        return "Document name refused (it starts with a dot)";
    }
    for (const OwnFileName& own : OwnFileNames) {
        if (own.Matches(name)) {
            return "Document name refused (it is " + std::string(own.What) + "'s name)";
        }
    }
    return "";
}

PageFetch::PageFetch(FormView& view, HttpCli& client) : View(view), Client(client) {
    Client.SetEvents(this);
}

PageFetch::~PageFetch() {
    Client.SetEvents(nullptr); // the client lets go of the document stream handed to it
}

void PageFetch::OnHandlerError(const std::exception& error) {
    if (HandlerError) {
        HandlerError(error);
    }
}

void PageFetch::OnTlsTrust(const std::string& line) {
    View.AddDisplayLine(line);
}

std::string PageFetch::OnDocStoreProblem() {
    if (StoreProblem.empty() && DocStream && DocStream->Error() != 0) {
        StoreProblem = StoreReason(DocStream->Error());
    }
    return StoreProblem;
}

void PageFetch::OnLoginNote(const std::string& line) {
    View.AddDisplayLine(line);
}

std::ostream* PageFetch::OnDocBegin() {
    BeginDocument();
    return DocStream.get();
}

void PageFetch::GetHTML() {
    // Another fetch is still at work when this one starts inside it (a tick of the check timer or
    // a click handled while it waits): this fetch then leaves that request's settings, its
    // document file and the log it is writing alone. That fetch waits from the start of its GET
    // until it has read its stored page back; the client is ready a little earlier, as its
    // request has ended but its request-done notice is still on its way.
    const bool nested = Client.Busy() || Waiting || Reading;
    LastResult = FetchResult::Failed;
    if (!nested) {
        View.ClearDisplay();
        View.ClearDocument();

        Request.URL = View.Text(Ctl::URLEdit);
        Request.Proxy = View.Text(Ctl::ProxyHostEdit);
        Request.ProxyPort = View.Text(Ctl::ProxyPortEdit);
        Request.AcceptLanguage = "en, fr";
        Request.Connection = "Keep-Alive";
        Request.SetRequestVer("1." + std::to_string(View.ItemIndex(Ctl::HttpVersionComboBox)));

        DocStream.reset(); // a file left open by an earlier request is closed, not reused
        StoreProblem.clear();

        const std::string since = View.Text(Ctl::DateTimeEdit);
        double modifiedSince = 0;
        if (!since.empty() && !TryParseDateTime(since, modifiedSince)) {
            throw PlatformError("'" + since + "' is not a valid date and time");
        }
        Request.ModifiedSince = modifiedSince;
    }

    if (!Request.Proxy.empty()) {
        View.AddDisplayLine("Using proxy '" +
                            EscapeForLog(MaskUrlPassword(Request.Proxy) + ":" + Request.ProxyPort) + "'");
    } else {
        View.AddDisplayLine("Not using proxy");
    }

    if (Waiting || Reading) {
        // The fetch before still waits for its GET to return, or reads its stored page back: this
        // one is refused as a GET would be while that request is under way, and the request that
        // fetch made is what it reports. The client may be ready already, so it is not asked.
        LastResult = FetchResult::Refused;
        View.AddDisplayLine("GET Failed !");
        View.AddDisplayLine("StatusCode   = " + std::to_string(Client.Current().StatusCode));
        View.AddDisplayLine("ReasonPhrase = " + EscapeForLog(Client.Current().ReasonPhrase));
        return;
    }
    HttpResult result;
    try {
        const Flag waiting(Waiting);
        result = Client.Get(Request);
    } catch (const HttpGetError& e) {
        LastResult = nested ? FetchResult::Refused : FetchResult::Failed;
        View.AddDisplayLine("GET Failed !");
        View.AddDisplayLine("StatusCode   = " + std::to_string(e.Result().StatusCode));
        View.AddDisplayLine("ReasonPhrase = " + EscapeForLog(e.Result().ReasonPhrase));
        if (!nested) {
            OnDocEnd();
            if (e.Result().ErrCode == HttpErrTooLarge && !DocFileName.empty()) {
                View.AddDisplayLine("The first " + std::to_string(Request.MaxDocBytes) +
                                    " bytes of the page are kept in '" + EscapeForLog(DocFileName) + "'");
            }
        }
        return;
    }
    LastResult = FetchResult::Fetched;
    ShowAndEvaluate(result);
}

void PageFetch::ShowAndEvaluate(const HttpResult& result) {
    View.AddDisplayLine("StatusCode = " + std::to_string(result.StatusCode));
    if (View.Checked(Ctl::DisplayHeaderCheckBox)) {
        for (const std::string& line : result.RcvdHeader) {
            View.AddDisplayLine("hdr>" + EscapeForLog(line));
        }
    }
    if (DocFileName.empty()) {
        View.AddDocumentLine("*** NO DOCUMENT FILE NAME ***");
        return;
    }

    const std::filesystem::path path = WorkDir / DocFileName;
    // Never blocking: a FIFO planted under the name would hold the open (or the read) forever.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0) {
        throw PlatformError("Cannot open file \"" + DocFileName + "\". " + ErrnoText(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        throw PlatformError("Cannot open file \"" + DocFileName + "\". " +
                            (S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : std::string("Not a regular file")));
    }

    // A failure to read is reported only after the evaluation has run and the file is closed.
    std::string readError;
    const std::string& contentType = result.ContentType;
    if (contentType.compare(0, 5, "text/") == 0) {
        PageExcerpt page;
        int err = 0;
        const bool read = ReadExcerpt(file.Get(), static_cast<uint64_t>(st.st_size), page, err);
        // A fetch refused meanwhile (started by an event handled between the slices) has set its
        // own result, which its check has reported; this fetch's GET returned.
        LastResult = FetchResult::Fetched;
        if (!read) {
            readError = "Cannot read file \"" + DocFileName + "\". " + ErrnoText(err);
        } else if (Closing) {
            return; // the program closed while the page was read: nothing is evaluated
        } else {
            View.LoadDocument(page);
        }
    } else {
        View.AddDocumentLine("Content type is " + contentType);
        View.AddDocumentLine("Document stored in '" + DocFileName + "' Size=" + std::to_string(st.st_size));
    }

    if (QaxProcessSuccessfulRequest) {
        QaxProcessSuccessfulRequest();
    }
    if (!readError.empty()) {
        throw PlatformError(readError);
    }
}

bool PageFetch::ReadExcerpt(int fd, uint64_t pageBytes, PageExcerpt& page, int& err) {
    // Only as much of the page as the view and the evaluation keep is read; a page whose wanted
    // lines lie behind one huge line is read to their end, in slices between which the window's
    // events are handled (the flashing, the beeps and the clicks go on as during the GET).
    const Flag reading(Reading);
    PageExcerptBuilder builder;
    std::vector<char> buf(ReadPiece);
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        if (n == 0 || !builder.Feed(std::string_view(buf.data(), static_cast<size_t>(n)))) {
            break;
        }
        if (slice.elapsed() >= ReadSliceMs && QCoreApplication::instance() != nullptr) {
            QCoreApplication::processEvents();
            slice.restart();
        }
        if (Closing) {
            break;
        }
    }
    page = builder.Finish(pageBytes, DocFileName);
    return true;
}

void PageFetch::ProgramClosing() {
    Closing = true;
    Client.ProgramClosing();
}

void PageFetch::OnCommand(std::string& s) {
    View.AddDisplayLine("cmd> " + EscapeForLog(s));
}

void PageFetch::OnCookie(const std::string& data) {
    View.AddDisplayLine("Cookie: \"" + EscapeForLog(data) + "\"");
}

std::string PageFetch::CreateDocFile(const std::string& name) {
    if (std::string problem = DocNameProblem(name); !problem.empty()) {
        return problem;
    }
    const std::filesystem::path path = WorkDir / name;
    // A file already there is replaced only when it is a plain file of its own: never through a
    // symbolic link, never a FIFO (its open would wait for a reader), never a name that is a
    // second hard link of a file elsewhere (the body would land in that file), never a file the
    // operator made read-only. It is removed and the body goes to a fresh file: truncating a
    // large file and writing it again would make the file system flush the whole body at its
    // close, holding up the window. Only where the folder refuses the removal is the file
    // truncated in place, as long as it is still that same file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            return ErrnoText(ELOOP);
        }
        if (S_ISDIR(st.st_mode)) {
            return ErrnoText(EISDIR);
        }
        if (!S_ISREG(st.st_mode)) {
            return "Not a regular file";
        }
        if (st.st_nlink != 1) {
            return "The file has other links";
        }
        if (!Writable(path, st)) {
            return ErrnoText(EACCES);
        }
        if (::unlink(path.c_str()) != 0) {
            if (errno != EACCES && errno != EPERM && errno != EROFS) {
                return ErrnoText(errno);
            }
            const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                return ErrnoText(errno);
            }
            struct stat now {};
            std::string refusal;
            if (::fstat(fd, &now) != 0) {
                refusal = ErrnoText(errno);
            } else if (now.st_dev != st.st_dev || now.st_ino != st.st_ino || now.st_nlink != 1) {
                refusal = "The file changed while it was opened";
            } else if (::ftruncate(fd, 0) != 0) {
                refusal = ErrnoText(errno);
            }
            if (!refusal.empty()) {
                ::close(fd);
                return refusal;
            }
            DocStream = std::make_unique<DocWriter>(fd, DocWrite);
            return "";
        }
    } else if (errno != ENOENT) {
        return ErrnoText(errno);
    }
    // Whatever appears under the name meanwhile is not opened: the creation fails instead.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        return ErrnoText(errno);
    }
    DocStream = std::make_unique<DocWriter>(fd, DocWrite);
    return "";
}

void PageFetch::BeginDocument() {
    const std::string docName = Client.Current().DocName;
    const std::string& contentType = Client.Current().ContentType;
    View.AddDisplayLine(EscapeForLog(contentType) + " => " + EscapeForLog(docName));
    View.AddDisplayLine("Location = " + EscapeForLog(MaskUrlPassword(Client.Current().Location)));
    View.AddDisplayLine("URL = " + EscapeForLog(MaskUrlPassword(Request.URL)));
    View.AddDisplayLine("Document = " + EscapeForLog(docName));

    DocFileName = docName;
    if (contentType == "image/gif") {
        DocFileName = ReplaceExt(DocFileName, "gif");
    } else if (contentType == "image/jpeg") {
        DocFileName = ReplaceExt(DocFileName, "jpg");
    } else if (contentType == "image/bmp") {
        DocFileName = ReplaceExt(DocFileName, "bmp");
    }
    if (DocFileName.empty()) {
        DocFileName = DefaultDocFileName;
    }

    // A body whose end was never signalled is closed before the next one takes its place.
    if (DocStream) {
        OnDocEnd();
        DocStream.reset();
    }
    StoreProblem.clear();

    if (std::string problem = CreateDocFile(DocFileName); !problem.empty()) {
        View.AddDisplayLine("Error opening file: " + problem);
        DocFileName = DefaultDocFileName;
        View.AddDisplayLine("Using default file name: " + DocFileName);
        if (problem = CreateDocFile(DocFileName); !problem.empty()) {
            // Nothing is stored: the fetch then finds no document rather than an older one.
            View.AddDisplayLine("Error opening file: " + problem);
            DocFileName.clear();
        }
    }
}

void PageFetch::OnDocEnd() {
    if (!DocStream) {
        return;
    }
    struct stat mine {};
    const bool known = DocStream->Identity(mine);
    const int err = DocStream->Close();
    DocStream.reset();
    if (err != 0) {
        // The file does not hold the whole body: it is not evaluated as if it did, and it goes,
        // so that a full disk has room again for the readings log's line.
        View.AddDisplayLine("Error writing file: " + ErrnoText(err));
        if (StoreProblem.empty()) {
            StoreProblem = StoreReason(err);
        }
        struct stat now {};
        const std::filesystem::path path = WorkDir / DocFileName;
        if (known && !DocFileName.empty() && ::lstat(path.c_str(), &now) == 0 && now.st_dev == mine.st_dev &&
            now.st_ino == mine.st_ino && ::unlink(path.c_str()) == 0) {
            View.AddDisplayLine("Removed the part of the page stored in '" + EscapeForLog(DocFileName) + "'");
        }
        DocFileName.clear();
    }
}

void PageFetch::OnLocationChange() {
    View.AddDisplayLine("Location changed to \"" + EscapeForLog(MaskUrlPassword(Client.Current().Location)) +
                        "\"");
}

void PageFetch::OnRequestDone(int /*rqType*/, uint16_t errCode) {
    const std::string status = std::to_string(Client.Current().StatusCode);
    if (errCode != 0) {
        View.AddDisplayLine("RequestDone Error = " + std::to_string(errCode) + ". Status = " + status);
        if (QaxProcessFailedRequest) {
            QaxProcessFailedRequest();
        }
    } else {
        View.AddDisplayLine("RequestDone, no error. Status =" + status);
    }
}

} // namespace kel
