// plugins.cpp - loading faxconv's modules (plugins.h) once, on first use.
#include "tools/plugins.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace fax::tools {

namespace {

// The folders a module is looked for in, in order.
std::vector<std::string> PluginFolders() {
    std::vector<std::string> folders;
    // Comes first, so a module here wins over the same file in the folders below; a variable set
    // to nothing counts as unset.
    if (const char* dir = std::getenv("FAXCONV_PLUGIN_DIR"); dir && *dir) folders.push_back(dir);
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length; on
    // failure (-1) this folder is left out.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        const std::string exe(self, static_cast<size_t>(n));
        const size_t slash = exe.find_last_of('/');
        // The program at /opt/fax/bin/faxconv gives /opt/fax/bin.
        if (slash != std::string::npos) folders.push_back(exe.substr(0, slash));
    }
    folders.push_back(FAX_PLUGIN_BUILD_DIR);
    return folders;
}

// The outcome of one load, kept so that later calls can report the same error without searching
// again.
struct Loaded {
    const void* table = nullptr;
    std::string error;
};

// Settles on the first folder where the file is readable: if that copy does not load or lacks the
// entry, the search ends with its error and later folders are not tried.
Loaded Load(const char* file, const char* entry) {
    Loaded loaded;
    std::string tried;
    for (const std::string& folder : PluginFolders()) {
        const std::string path = folder + "/" + file;
        if (access(path.c_str(), R_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + folder;
            continue;
        }
        // Kept loaded to the end of the program.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW resolves the module's functions at load time, so a missing one is reported here
        // rather than in the middle of a later call.
        if (!handle) {
            loaded.error = std::string("cannot load ") + path + " (" + dlerror() + ")";
            return loaded;
        }
        using EntryFn = const void* (*)();
        // dlsym checks no types: the entry must really take no arguments and return the table that
        // Send or Pdf casts it to.
        const auto get = reinterpret_cast<EntryFn>(dlsym(handle, entry));
        if (!get) {
            loaded.error = path + " has no " + entry;
            return loaded;
        }
        loaded.table = get();
        return loaded;
    }
    loaded.error = std::string(file) + " is not installed (looked in " + tried + ")";
    return loaded;
}

// The static is set once, even with several threads calling, and keeps a failure too: changing the
// environment or installing the module afterwards has no effect until a restart.
const SendPlugin* Send(std::string* error) {
    static const Loaded loaded = Load("faxconv-send.so", kSendPluginEntry);
    if (!loaded.table) *error = loaded.error;
    return static_cast<const SendPlugin*>(loaded.table);
}

const PdfPlugin* Pdf(std::string* error) {
    static const Loaded loaded = Load("faxconv-pdf.so", kPdfPluginEntry);
    if (!loaded.table) *error = loaded.error;
    return static_cast<const PdfPlugin*>(loaded.table);
}

}  // namespace

// False means either no picture or no module; only the second writes error here, so clear it
// beforehand to tell them apart.
bool PluginIsPictureData(const std::vector<uint8_t>& data, std::string* error) {
    const SendPlugin* send = Send(error);
    return send && send->isPictureData(data);
}

bool PluginSendPicture(const std::vector<uint8_t>& data, const SendOptions& options,
                       const PageFn& onPage, std::string* error) {
    const SendPlugin* send = Send(error);
    return send && send->sendPicture(data, options, onPage, error);
}

bool PluginReadPictureImage(const std::vector<uint8_t>& data, uint64_t maxPixels,
                            host::Image* image, std::string* error) {
    const SendPlugin* send = Send(error);
    return send && send->readPictureImage(data, maxPixels, image, error);
}

bool PluginSendBilevelPage(const host::Image& image, const Resolution& resolution,
                           const SendOptions& options, const PageFn& onPage, std::string* error) {
    const SendPlugin* send = Send(error);
    return send && send->sendBilevelPage(image, resolution, options, onPage, error);
}

// PDF input for sending goes through the send module; the PDF module serves the two functions
// below.
bool PluginSendPdf(const std::vector<uint8_t>& data, const SendOptions& options,
                   const PageFn& onPage, std::string* error, const ProgressFn& progress) {
    const SendPlugin* send = Send(error);
    return send && send->sendPdf(data, options, onPage, error, progress);
}

bool PluginWritePdfFile(int fd, const std::string& name, const std::vector<PdfPage>& pages,
                        std::string* error) {
    const PdfPlugin* pdf = Pdf(error);
    return pdf && pdf->writePdfFile(fd, name, pages, error);
}

bool PluginReadPdfFaxImages(const std::vector<uint8_t>& bytes, uint64_t maxImageBytes,
                            const std::function<bool(PdfPageImages&&)>& onPage,
                            uint32_t* pageCount, std::string* error) {
    const PdfPlugin* pdf = Pdf(error);
    return pdf && pdf->readPdfFaxImages(bytes, maxImageBytes, onPage, pageCount, error);
}

}  // namespace fax::tools
