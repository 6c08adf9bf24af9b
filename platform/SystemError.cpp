/*
 * Translates errno values into the system error numbers declared in the header, looks up English
 * message texts, and keeps one last error per thread. Two lazily built tables back MessageText:
 * one for result codes, which is checked first, and one for system error codes. The last error
 * lives in a thread_local, so GetLast, SetLast and SetLastFromErrno on one thread never see
 * another thread's value.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <unordered_map>

namespace platform {

namespace {

thread_local uint32_t t_lastError = 0;

const std::unordered_map<uint32_t, const wchar_t*>& Messages()
{
    // Entries 1 and 13 have no named constant in the header; 19 is the value FromErrno returns for
    // EROFS.
    static const std::unordered_map<uint32_t, const wchar_t*> table = {
        {0, L"The operation completed successfully."},
        {1, L"Incorrect function."},
        {2, L"The system cannot find the file specified."},
        {3, L"The system cannot find the path specified."},
        {5, L"Access is denied."},
        {6, L"The handle is invalid."},
        {8, L"Not enough memory resources are available to process this command."},
        {13, L"The data is invalid."},
        {19, L"The media is write protected."},
        {21, L"The device is not ready."},
        {31, L"A device attached to the system is not functioning."},
        {32, L"The process cannot access the file because it is being used by another process."},
        {50, L"The request is not supported."},
        {55, L"The specified network resource or device is no longer available."},
        {87, L"The parameter is incorrect."},
        {109, L"The pipe has been ended."},
        {112, L"There is not enough space on the disk."},
        {122, L"The data area passed to a system call is too small."},
        {170, L"The requested resource is in use."},
        {183, L"Cannot create a file when that file already exists."},
        {206, L"The filename or extension is too long."},
        {231, L"All pipe instances are busy."},
        {232, L"The pipe is being closed."},
        {233, L"No process is on the other end of the pipe."},
        {234, L"More data is available."},
        {258, L"The wait operation timed out."},
        {535, L"There is a process on other end of the pipe."},
        {1117, L"The request could not be performed because of an I/O device error."},
        {1167, L"The device is not connected."},
        {1168, L"Element not found."},
        {1460, L"This operation returned because the timeout period expired."},
    };
    return table;
}

const std::unordered_map<uint32_t, const wchar_t*>& ResultMessages()
{
    static const std::unordered_map<uint32_t, const wchar_t*> table = {
        {0x80004001u, L"Not implemented"},
        {0x80004002u, L"No such interface supported"},
        {0x80004003u, L"Invalid pointer"},
        {0x80004004u, L"Operation aborted"},
        {0x80004005u, L"Unspecified error"},
        {0x8000FFFFu, L"Catastrophic failure"},
        {0x80040154u, L"Class not registered"},
        {0x800401F0u, L"CoInitialize has not been called."},
    };
    return table;
}

}  // namespace

uint32_t SystemError::FromErrno(int err)
{
    switch (err) {
    case 0: return kSuccess;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    // EROFS maps to 19, the write-protected entry of the message table.
    case EROFS: return 19;
    case EINVAL: return kInvalidParameter;
    case EPIPE: return kNoData;
    case ECONNRESET: return kBrokenPipe;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EBUSY: return kBusy;
    // A would-block result counts as a sharing violation; further down, a refused connection
    // counts as a missing file.
    case EWOULDBLOCK: return kSharingViolation;
    case EEXIST: return kAlreadyExists;
    case ENAMETOOLONG: return kFilenameTooLong;
    case ECONNREFUSED: return kFileNotFound;
    case ENOTCONN: return kPipeNotConnected;
    case ETIMEDOUT: return kTimeout;
    case EIO: return kIoDevice;
    case ENODEV:
    case ENXIO: return kDevNotExist;
    case ENOTSUP: return kNotSupported;
    // Every errno value not listed here becomes kGenFailure.
    default: return kGenFailure;
    }
}

std::wstring SystemError::MessageText(uint32_t code)
{
    const auto& results = ResultMessages();
    // A result code with its own text wins over the Win32 unwrapping below.
    if (auto it = results.find(code); it != results.end()) {
        return it->second;
    }
    // A result code in the Win32 facility carries a system error code.
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        // Example: 0x80070005 keeps 5 and reads "Access is denied."; 0x80070057 keeps 0x57 = 87
        // and reads "The parameter is incorrect."
        code &= 0xFFFFu;
    }
    const auto& table = Messages();
    if (auto it = table.find(code); it != table.end()) {
        return it->second;
    }
    // A code found in neither table gives an empty text.
    return std::wstring();
}

uint32_t SystemError::GetLast() { return t_lastError; }

// The code is stored unchanged; nothing checks it against the tables.
void SystemError::SetLast(uint32_t code) { t_lastError = code; }

uint32_t SystemError::SetLastFromErrno(int err)
{
    t_lastError = FromErrno(err);
    // Returns the mapped code so that a caller can record the failure and return it in one step.
    return t_lastError;
}

}  // namespace platform
