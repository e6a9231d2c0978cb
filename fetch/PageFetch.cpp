/*
 * Runs one page fetch through an HTTP client and turns the client's events into a log, a stored
 * body and a document view. GetHTML copies the request panel into the client, unless another fetch
 * already has it busy. It then calls Get and then ShowAndEvaluate, which reads the stored body
 * back and runs the evaluation callback. While the GET runs, the client calls the HttpCli1
 * handlers: DocBegin picks a checked file name and opens a DocWriter on it as the client's receive
 * stream, and DocEnd closes that writer and forgets the name if writing failed. DocFileName and
 * DocStream are the state these steps share.
 */
#include "fetch/PageFetch.h"

#include "common/DateTime.h"
#include "common/Seams.h"
#include "common/Text.h"
#include "fetch/core/DocName.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <streambuf>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {

namespace {

// Takes the error number as an argument, so callers can capture errno before any other call
// overwrites it.
std::string ErrnoText(int err) {
    return std::strerror(err);
}

// A file descriptor closed when it goes out of scope.
class FdGuard {
public:
    explicit FdGuard(int fd) : Fd(fd) {}
    // A negative descriptor from a failed open is never closed, so the guard may wrap open's
    // result unchecked.
    ~FdGuard() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
    // Copying is deleted so the descriptor is closed exactly once.
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int Get() const { return Fd; }

private:
    int Fd;
};

// Reads the rest of fd; false (and errno in err) on a read error.
bool ReadAll(int fd, std::string& out, int& err) {
    // Reads in 64 KiB chunks until read returns 0 at end of file.
    std::array<char, 65536> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            out.append(buf.data(), static_cast<size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            err = errno;
            return false;
        }
    }
}

// Buffered writes to a file descriptor. The first failed write or close is remembered; later
// writes are then dropped, so a full disk costs no further system calls.
class FdBuf : public std::streambuf {
public:
    // The put area spans the whole 64 KiB array; overflow is called once it is full.
    explicit FdBuf(int fd) : Fd(fd) { setp(Data.data(), Data.data() + Data.size()); }
    // Destroying the buffer without Close still writes what is buffered and closes the file, but
    // any error is then lost.
    ~FdBuf() override { Close(); }
    FdBuf(const FdBuf&) = delete;
    FdBuf& operator=(const FdBuf&) = delete;

    // Writes what is buffered and closes; the errno of the first failure, 0 when none.
    int Close() {
        // Fd is set to -1 after the first Close, so later calls only return the remembered error.
        if (Fd >= 0) {
            Drain();
            // A close failure is kept only when no write failed before, so the first error wins.
            if (::close(Fd) != 0 && Err == 0) {
                Err = errno;
            }
            Fd = -1;
        }
        return Err;
    }

protected:
    int_type overflow(int_type ch) override {
        // Empties the full buffer first; on failure the stream sees eof and marks itself bad.
        if (!Drain()) {
            return traits_type::eof();
        }
        // An eof argument only asks for a flush, so no character is stored.
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(ch);
            pbump(1);
        }
        // not_eof turns a passed eof into a success value, so a plain flush request is not read as
        // a failure.
        return traits_type::not_eof(ch);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Example: a 100-byte piece is copied into the buffer by the base class, which calls
        // overflow whenever the buffer fills; a 70000-byte piece takes the direct path below.
        if (n < static_cast<std::streamsize>(Data.size())) {
            return std::streambuf::xsputn(s, n);
        }
        // A large piece goes straight to the file instead of through the buffer.
        if (!Drain() || !WriteAll(s, static_cast<size_t>(n))) {
            // Returning 0 tells the ostream nothing was written, so it marks itself bad.
            return 0;
        }
        return n;
    }

    // Called on flush; -1 marks the stream as failed.
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        // The put pointer is reset before writing, so the buffer is empty afterwards whether or
        // not the write succeeds.
        const auto n = static_cast<size_t>(pptr() - pbase());
        setp(Data.data(), Data.data() + Data.size());
        return WriteAll(Data.data(), n);
    }

    bool WriteAll(const char* p, size_t n) {
        // After a first error, or after Close, every write is refused without a system call.
        if (Err != 0 || Fd < 0) {
            return false;
        }
        // write may take fewer bytes than asked; the loop advances past what it took until every
        // byte is written.
        while (n > 0) {
            const ssize_t w = ::write(Fd, p, n);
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
    int Err = 0;
    std::array<char, 65536> Data{};
};

// Holds the FdBuf in a base class, so it is built before the std::ostream base that receives its
// address.
struct FdBufHolder {
    explicit FdBufHolder(int fd) : Buf(fd) {}
    FdBuf Buf;
};

} // namespace

// The document file as the client's receive stream.
class PageFetch::DocWriter : private FdBufHolder, public std::ostream {
public:
    // FdBufHolder comes first among the bases, so Buf already exists when std::ostream is given
    // &Buf.
    explicit DocWriter(int fd) : FdBufHolder(fd), std::ostream(&Buf) {}
    // Flushes and closes the file; returns the first errno seen, or 0 when every byte was written.
    int Close() { return Buf.Close(); }
};

// Returns an empty string when the name may be used inside WorkDir, and otherwise the reason it is
// refused; CreateDocFile checks every name with it before opening.
std::string DocNameProblem(std::string_view name) {
    if (name.empty()) {
        return "Document name refused (it is empty)";
    }
    // Refusing both separator characters keeps the name a single entry of WorkDir.
    if (name.find_first_of("/\\") != std::string_view::npos) {
        return "Document name refused (it would be read as a path)";
    }
    // Example: "." and ".." hold no character other than a dot, so find_first_not_of returns npos
    // and both are refused.
    if (name.find_first_not_of('.') == std::string_view::npos) {
        return "Document name refused (it is made of dots only)";
    }
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL are refused; bytes of 0x80 and above pass, so UTF-8 names are
        // kept.
        if (b < 0x20 || b == 0x7F) {
            return "Document name refused (it holds control characters)";
        }
    }
    // The comparison is in ASCII lower case, so any spelling that differs only in case is refused
    // too.
    if (LowerAscii(name) == "wy3ini.txt") {
        return "Document name refused (it is the settings file's name)";
    }
    return "";
}

PageFetch::PageFetch(FormView& view, HttpCli& client) : View(view), Client(client) {
    // Each handler captures this, so the destructor must clear them before the object is gone.
    Client.OnCommand = [this](std::string& s) { HttpCli1Command(s); };
    Client.OnHeaderData = [this] { HttpCli1HeaderData(); };
    Client.OnCookie = [this](const std::string& data, bool& accept) { HttpCli1Cookie(data, accept); };
    Client.OnDocBegin = [this] { HttpCli1DocBegin(); };
    Client.OnDocEnd = [this] { HttpCli1DocEnd(); };
    Client.OnLocationChange = [this] { HttpCli1LocationChange(); };
    Client.OnRequestDone = [this](int rqType, uint16_t errCode) { HttpCli1RequestDone(rqType, errCode); };
}

PageFetch::~PageFetch() {
    // Cleared so the client never calls into a destroyed PageFetch.
    Client.OnCommand = nullptr;
    Client.OnHeaderData = nullptr;
    Client.OnCookie = nullptr;
    Client.OnDocBegin = nullptr;
    Client.OnDocEnd = nullptr;
    Client.OnLocationChange = nullptr;
    Client.OnRequestDone = nullptr;
    // The client's stream is cleared only when it still points at this object's writer, which is
    // about to be destroyed.
    if (DocStream && Client.RcvdStream == DocStream.get()) {
        Client.RcvdStream = nullptr;
    }
}

void PageFetch::GetHTML() {
    // The client is busy only while an outer fetch waits for its GET: this fetch then leaves
    // that request's settings, its document file and the log it is writing alone.
    const bool nested = Client.Busy();
    // Only an outer fetch resets the views and the request settings.
    if (!nested) {
        View.ClearDisplay();
        View.ClearDocument();

        Client.URL = View.Text(Ctl::URLEdit);
        Client.Proxy = View.Text(Ctl::ProxyHostEdit);
        Client.ProxyPort = View.Text(Ctl::ProxyPortEdit);
        Client.AcceptLanguage = "en, fr";
        Client.Connection = "Keep-Alive";
        // The combo box index becomes the minor version: index 0 gives "1.0", index 1 gives "1.1".
        Client.SetRequestVer("1." + std::to_string(View.ItemIndex(Ctl::HttpVersionComboBox)));

        Client.RcvdStream = nullptr;
        DocStream.reset(); // a file left open by an earlier request is closed, not reused

        const std::string since = View.Text(Ctl::DateTimeEdit);
        // 0 stands for no If-Modified-Since date when the field is empty.
        double modifiedSince = 0;
        // An empty field is allowed; text that does not parse ends the fetch before any request is
        // sent.
        if (!since.empty() && !TryParseDateTime(since, modifiedSince)) {
            throw PlatformError("'" + since + "' is not a valid date and time");
        }
        Client.ModifiedSince = modifiedSince;
    }

    // MaskUrlPassword keeps a password in the proxy setting out of the log.
    if (!Client.Proxy.empty()) {
        View.AddDisplayLine("Using proxy '" + MaskUrlPassword(Client.Proxy) + ":" + Client.ProxyPort + "'");
    } else {
        View.AddDisplayLine("Not using proxy");
    }

    try {
        // During Get the client's events run the HttpCli1 handlers, which create and close the
        // document file.
        Client.Get();
    } catch (const HttpGetError&) {
        View.AddDisplayLine("GET Failed !");
        View.AddDisplayLine("StatusCode   = " + std::to_string(Client.StatusCode()));
        View.AddDisplayLine("ReasonPhrase = " + Client.ReasonPhrase());
        if (!nested) {
            // The handler closes any document file still open; a nested fetch leaves that to the
            // outer one.
            HttpCli1DocEnd();
        }
        return;
    }
    // Reached only after a GET that raised no HttpGetError.
    ShowAndEvaluate();
}

void PageFetch::ShowAndEvaluate() {
    View.AddDisplayLine("StatusCode = " + std::to_string(Client.StatusCode()));
    if (View.Checked(Ctl::DisplayHeaderCheckBox)) {
        for (const std::string& line : Client.RcvdHeader()) {
            View.AddDisplayLine("hdr>" + line);
        }
    }
    // Empty when no body began, or when the file could not be created or fully written.
    if (DocFileName.empty()) {
        View.AddDocumentLine("*** NO DOCUMENT FILE NAME ***");
        return;
    }

    const std::filesystem::path path = WorkDir / DocFileName;
    // O_NOFOLLOW refuses a symbolic link standing where the stored file should be.
    FdGuard file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        // A directory opens without error, so it is reported as EISDIR; otherwise the errno of the
        // failed open or fstat is used, since st then stays zeroed and S_ISDIR is false.
        const int err = file.Get() < 0 || !S_ISDIR(st.st_mode) ? errno : EISDIR;
        throw PlatformError("Cannot open file \"" + DocFileName + "\". " + ErrnoText(err));
    }

    // A failure to read is reported only after the evaluation has run and the file is closed.
    std::string readError;
    const std::string& contentType = Client.ContentType();
    // compare on a string shorter than five characters returns nonzero, so such a content type is
    // not treated as text.
    if (contentType.compare(0, 5, "text/") == 0) {
        std::string bytes;
        int err = 0;
        if (ReadAll(file.Get(), bytes, err)) {
            // A text body is shown in full; other types are only described by their type and size.
            View.LoadDocument(bytes);
        } else {
            readError = "Cannot read file \"" + DocFileName + "\". " + ErrnoText(err);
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

void PageFetch::ProgramClosing() {
    Client.ProgramClosing();
}

void PageFetch::HttpCli1Command(std::string& s) {
    View.AddDisplayLine("cmd> " + s);
}

// Header lines are not logged here; ShowAndEvaluate shows them from RcvdHeader after the GET.
void PageFetch::HttpCli1HeaderData() {}

// accept is left as the client set it; the cookie is only logged.
void PageFetch::HttpCli1Cookie(const std::string& data, bool& /*accept*/) {
    View.AddDisplayLine("Cookie: \"" + data + "\"");
}

std::string PageFetch::CreateDocFile(const std::string& name) {
    if (std::string problem = DocNameProblem(name); !problem.empty()) {
        return problem;
    }
    const std::filesystem::path path = WorkDir / name;
    // O_TRUNC replaces an earlier file of that name and O_NOFOLLOW refuses a symbolic link; a new
    // file gets mode 0644 less the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // The errno text is returned as the problem, and DocStream is left as it was.
        return ErrnoText(errno);
    }
    DocStream = std::make_unique<DocWriter>(fd);
    // From here the client writes the body through the writer's buffer into the file.
    Client.RcvdStream = DocStream.get();
    return "";
}

void PageFetch::HttpCli1DocBegin() {
    const std::string docName = Client.DocName();
    const std::string& contentType = Client.ContentType();
    View.AddDisplayLine(contentType + " => " + docName);
    View.AddDisplayLine("Location = " + MaskUrlPassword(Client.Location()));
    View.AddDisplayLine("URL = " + MaskUrlPassword(Client.URL));
    View.AddDisplayLine("Document = " + docName);

    DocFileName = docName;
    // Image types get a matching extension through ReplaceExt; other types keep the name the
    // client gave.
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
        // DocEnd flushes, closes and reports a write error; reset still drops the writer when
        // DocEnd returned early because the client's stream was already cleared.
        HttpCli1DocEnd();
        DocStream.reset();
    }

    if (std::string problem = CreateDocFile(DocFileName); !problem.empty()) {
        View.AddDisplayLine("Error opening file: " + problem);
        // The client's name was refused or could not be created, so the default name is tried
        // once.
        DocFileName = DefaultDocFileName;
        View.AddDisplayLine("Using default file name: " + DocFileName);
        if (problem = CreateDocFile(DocFileName); !problem.empty()) {
            // Nothing is stored: the fetch then finds no document rather than an older one.
            View.AddDisplayLine("Error opening file: " + problem);
            DocFileName.clear();
        }
    }
}

void PageFetch::HttpCli1DocEnd() {
    // Returns at once when no file is attached, so a second call after the first has run does
    // nothing.
    if (Client.RcvdStream == nullptr) {
        return;
    }
    // Detached first so the client writes nothing more into a stream that is about to close.
    Client.RcvdStream = nullptr;
    if (DocStream) {
        const int err = DocStream->Close();
        DocStream.reset();
        if (err != 0) {
            // The file does not hold the whole body: it is not evaluated as if it did.
            View.AddDisplayLine("Error writing file: " + ErrnoText(err));
            DocFileName.clear();
        }
    }
}

void PageFetch::HttpCli1LocationChange() {
    View.AddDisplayLine("Location changed to \"" + MaskUrlPassword(Client.Location()) + "\"");
}

// errCode 0 means the request ended normally; any other value also runs the failure report when
// one is set.
void PageFetch::HttpCli1RequestDone(int /*rqType*/, uint16_t errCode) {
    const std::string status = std::to_string(Client.StatusCode());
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
