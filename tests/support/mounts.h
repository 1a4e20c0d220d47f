// File systems of a test's own, mounted on a fresh directory and unmounted
// by the destructor: a tmpfs with or without large pages, and a small ext4
// on a loop device. Mounting takes root; Mounted() says whether it worked.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include "run_kvond.h"

class Tmpfs {
  public:
    explicit Tmpfs(const char* pszHuge, const char* pszSize = "64m") {
        const std::string opts = std::string("size=") + pszSize + ",huge=" + pszHuge;
        m_bMounted =
            geteuid() == 0 && mount("tmpfs", m_dir.Path().c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~Tmpfs() {
        if (m_bMounted) umount2(m_dir.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_bMounted; }
    const TempDir& Dir() const { return m_dir; }

  private:
    TempDir m_dir;
    bool m_bMounted = false;
};

// An ext4 of nMiB, made with mkfs.ext4's pszOptions: by default 1 KiB
// blocks and no blocks kept for root, so that a page of the page cache
// spans several blocks and root can fill it. Its image lies in sImageDir,
// or in a directory of its own.
class LoopExt4 {
  public:
    explicit LoopExt4(int nMiB, const std::string& sImageDir = "",
                      const char* pszOptions = "-b 1024 -m 0")
        : m_sImage((sImageDir.empty() ? m_image.Path() : sImageDir) + "/image") {
        if (geteuid() != 0) return;
        const std::string mkfs = "truncate -s " + std::to_string(nMiB) + "M " + m_sImage +
                                 " && mkfs.ext4 -q -F " + pszOptions + " " + m_sImage +
                                 " >/dev/null 2>&1 && mount -o loop " + m_sImage + " " +
                                 m_dir.Path() + " 2>/dev/null";
        m_bMounted = std::system(mkfs.c_str()) == 0;
    }
    ~LoopExt4() {
        if (m_bMounted) umount2(m_dir.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_bMounted; }
    const TempDir& Dir() const { return m_dir; }
    // The file that holds the file system.
    const std::string& Image() const { return m_sImage; }

  private:
    TempDir m_image; // outlives the mount, which holds the image
    std::string m_sImage;
    TempDir m_dir;
    bool m_bMounted = false;
};
