#include "platform/thread.h"

void* CThread::Run(void* pThis) {
    const CThread* t = static_cast<const CThread*>(pThis);
    t->m_pfn(t->m_pArg);
    return nullptr;
}
