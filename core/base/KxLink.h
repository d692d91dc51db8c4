// Two-way typed links between objects of two classes. Links own nothing: linking or
// unlinking one side does the same on the other, and destroying either side removes
// it from every partner. N tells two relations between the same classes apart.
//
// Locked links (P forms) guard their own list with their own lock, which owners also
// hold while they walk it. Link and Unlink of locked links run under one process-wide
// gate and take each side's lock only around that side's own list change, so two
// sides' locks are never nested and no lock order can invert.
#pragma once

#include "core/base/KxArray.h"

#include <mutex>

std::recursive_mutex& KxLinkGate();

template <class A, class B, int N>
class CKxLink : public CKxArray<CKxLink<B, A, N>*, CKxLink<B, A, N>*>
{
public:
    using Partner = CKxLink<B, A, N>;

    CKxLink() = default;
    CKxLink(const CKxLink&) = delete;
    CKxLink& operator=(const CKxLink&) = delete;
    ~CKxLink() override { CKxLink::Unlink(nullptr); }

    // 1 when p is linked afterwards, 0 otherwise (nothing half-linked is left behind).
    virtual int Link(Partner* p)
    {
        if (!p)
            return 0;
        {
            CKxLock lock(LinkLock());
            if (FindLink(p) >= 0)
                return 1;
            if (!this->Add(p))
                return 0;
        }
        if (p->Link(this))
            return 1;
        CKxLock lock(LinkLock());
        const int at = FindLink(p);
        if (at >= 0)
            this->RemoveAt(at);
        return 0;
    }

    // p null releases every partner, the most recently linked first.
    virtual int Unlink(Partner* p)
    {
        if (p) {
            {
                CKxLock lock(LinkLock());
                const int at = FindLink(p);
                if (at < 0)
                    return 1;
                this->RemoveAt(at);
            }
            return p->Unlink(this);
        }
        for (;;) {
            Partner* q;
            {
                CKxLock lock(LinkLock());
                if (this->m_nCount == 0)
                    return 1;
                q = this->m_pTail->item;
                if (!this->RemoveAt(this->m_nCount - 1))
                    return 0;
            }
            if (!q->Unlink(this))
                return 0;
        }
    }

    int FindLink(const Partner* p) const
    {
        for (auto* n = this->m_pHead; n; n = n->next) {
            if (n->item == p)
                return n->index;
        }
        return -1;
    }

    // The partner object behind entry i (B derives from CKxLink<B, A, N>).
    B* GetPartner(int i) { return static_cast<B*>(this->GetAt(i)); }
    int GetPartnerCount() const { return this->m_nCount; }

    // The lock guarding this side's list; none for the plain forms.
    virtual const CKxCriticalSection* LinkLock() const { return nullptr; }
};

template <class A, class B, int N>
class CKxLinkS : public CKxLink<A, B, N>
{
public:
    using Partner = typename CKxLink<A, B, N>::Partner;

    int Link(Partner* p) override
    {
        {
            CKxLock lock(this->LinkLock());
            if (this->m_nCount > 0)
                return this->m_pHead->item == p ? 1 : 0;
        }
        return CKxLink<A, B, N>::Link(p);
    }

    B* GetPartner() { return this->m_nCount > 0 ? static_cast<B*>(this->m_pHead->item) : nullptr; }
};

// The locked level over a plain or single-partner link.
template <class Base>
class CKxLinkLocked : public Base
{
public:
    using Partner = typename Base::Partner;
    ~CKxLinkLocked() override
    {
        std::lock_guard<std::recursive_mutex> gate(KxLinkGate());
        CKxLinkLocked::Unlink(nullptr);
    }

    int Link(Partner* p) override
    {
        std::lock_guard<std::recursive_mutex> gate(KxLinkGate());
        return Base::Link(p);
    }
    int Unlink(Partner* p) override
    {
        std::lock_guard<std::recursive_mutex> gate(KxLinkGate());
        return Base::Unlink(p);
    }
    const CKxCriticalSection* LinkLock() const override { return &m_cs; }
    const CKxCriticalSection& GetLinkLock() const { return m_cs; }

protected:
    CKxCriticalSection m_cs;
};

template <class A, class B, int N>
class CKxLinkP : public CKxLinkLocked<CKxLink<A, B, N>>
{
};

template <class A, class B, int N>
class CKxLinkSP : public CKxLinkLocked<CKxLinkS<A, B, N>>
{
};
