// Indexed list: a doubly linked list whose nodes know their index, with a cached
// cursor so that sequential and nearby access stays cheap.
#pragma once

#include "core/base/KxLogger.h"
#include "core/base/KxSync.h"

#include <new>
#include <utility>

// Keeps items in heap nodes linked both ways, each storing its own position, so a lookup can start
// from whichever of head, cursor or tail is nearest. Add and AddEmpty build a node and hand it to
// Append, while InsertAt and RemoveAt relink around the node FindNode returns and renumber what
// follows. Changes to the list leave the cursor on a live node, or null when the list is empty,
// and FindNode depends on that. GetAt moves the cursor even through a const array, so readers on
// several threads need a lock as much as writers do.
template <class T, class ARG = const T&>
class CKxArray
{
public:
    struct Node
    {
        Node* next = nullptr;
        Node* prev = nullptr;
        T item{};
        int index = 0;
    };

    CKxArray() = default;
    // While the base is being constructed, the virtual calls inside Copy reach this class's own
    // RemoveAll and Add, not an override in a derived class.
    CKxArray(const CKxArray& other) { Copy(other); }
    CKxArray& operator=(const CKxArray& other)
    {
        if (this != &other)
            Copy(other);
        return *this;
    }
    virtual ~CKxArray() { FreeNodes(); }

    virtual int AddEmpty()
    {
        // With nothrow a failed node allocation becomes a 0 result, but an exception from T's own
        // constructor still passes through.
        Node* n = new (std::nothrow) Node();
        if (!n)
            return 0;
        Append(n);
        return 1;
    }

    virtual T& AddEmptyRef()
    {
        if (!AddEmpty()) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxArray::AddEmptyRef", "Can't allocate new item, returned default item");
            return FreshDefault();
        }
        // Append has just put the cursor on the new node, so this lookup takes no steps.
        return GetAt(m_nCount - 1);
    }

    virtual int Add(ARG item)
    {
        Node* n = new (std::nothrow) Node();
        if (!n)
            return 0;
        n->item = item;
        Append(n);
        return 1;
    }

    virtual int RemoveAt(int index)
    {
        if (index < 0 || index >= m_nCount)
            return 0;
        // The range check above means FindNode can't return null here.
        Node* n = FindNode(index);
        if (n->prev)
            n->prev->next = n->next;
        else
            m_pHead = n->next;
        if (n->next) {
            Node* succ = n->next;
            // The cursor must leave n before the delete. Its successor takes over the freed index:
            // removing 1 from four items turns the old 2 and 3 into 1 and 2.
            m_pCursor = succ;
            succ->prev = n->prev;
            delete n;
            for (Node* p = succ; p; p = p->next)
                --p->index;
        } else {
            // Nothing follows a removed tail, so no renumbering is needed; n->prev is null when it
            // was the only node.
            m_pTail = m_pCursor = n->prev;
            delete n;
        }
        --m_nCount;
        if (m_nCount == 0)
            m_pHead = m_pTail = m_pCursor = nullptr;
        return 1;
    }

    // Non-zero on success (the success value is 1 for every index), 0 otherwise.
    virtual int InsertAt(int index, ARG item)
    {
        if (index < 0 || index > m_nCount)
            return 0;
        // The end position has no node to insert in front of, so it goes through Add.
        if (index == m_nCount)
            return Add(item);
        Node* at = FindNode(index);
        Node* n = new (std::nothrow) Node();
        if (!n)
            return 0;
        n->item = item;
        n->prev = at->prev;
        n->next = at;
        n->index = index;
        if (at->prev)
            at->prev->next = n;
        else
            m_pHead = n;
        at->prev = n;
        m_pCursor = n;
        // The new node already holds index, so the old occupant and all after it move up by one.
        // Inserting at 1 into three items turns the old 1 and 2 into 2 and 3.
        for (Node* p = at; p; p = p->next)
            ++p->index;
        ++m_nCount;
        return 1;
    }

    virtual int RemoveAll()
    {
        FreeNodes();
        return 1;
    }
    virtual int RemoveHead() { return RemoveAt(0); }
    // On an empty array this passes -1, which RemoveAt refuses with 0.
    virtual int RemoveTail() { return RemoveAt(m_nCount - 1); }

    T& GetAt(int index)
    {
        if (index < 0 || index >= m_nCount) {
            CKxLogger::Log(0, KX_ERROR, this, "CKxArray::GetAt", "Index %d is out of bounds [0..%d)", index, m_nCount);
            return FreshDefault();
        }
        // Leaving the cursor here makes a loop over rising or falling indexes walk at most one
        // node per step.
        m_pCursor = FindNode(index);
        return m_pCursor->item;
    }
    const T& GetAt(int index) const { return const_cast<CKxArray*>(this)->GetAt(index); }
    T& operator[](int index) { return GetAt(index); }
    const T& operator[](int index) const { return GetAt(index); }

    // Node of a valid index, by the shortest walk from head, cursor or tail; null otherwise.
    Node* FindNode(int index) const
    {
        if (index < 0 || index >= m_nCount)
            return nullptr;
        // A valid index implies a non-empty list, and then the cursor is never null.
        const int c = m_pCursor->index;
        Node* n;
        if (index < c) {
            // With ten items and the cursor at 6, index 2 starts from the head (2 steps against
            // 4), index 5 steps back once from the cursor, and index 8 steps back once from the
            // tail.
            if (index - m_pHead->index <= c - index) {
                n = m_pHead;
                while (n->index != index)
                    n = n->next;
            } else {
                n = m_pCursor;
                while (n->index != index)
                    n = n->prev;
            }
        } else {
            if (index - c <= m_pTail->index - index) {
                n = m_pCursor;
                while (n->index != index)
                    n = n->next;
            } else {
                n = m_pTail;
                while (n->index != index)
                    n = n->prev;
            }
        }
        return n;
    }

    CKxArray& Copy(const CKxArray& other)
    {
        if (&other == this)
            return *this; // clearing first would empty both sides
        RemoveAll();
        // Following the links directly leaves the other array's cursor where it was.
        for (Node* n = other.m_pHead; n; n = n->next)
            Add(n->item);
        return *this;
    }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }

    // Walks without touching the cursor (for const readers and range loops).
    const Node* Head() const { return m_pHead; }
    const Node* Tail() const { return m_pTail; }
    const Node* Cursor() const { return m_pCursor; }

protected:
    // A bad index hands out a zeroed item of the calling thread, reset on every
    // failure, so no caller ever sees what another failure wrote into it.
    static T& FreshDefault()
    {
        thread_local T item{};
        item = T{};
        return item;
    }

    void Append(Node* n)
    {
        n->prev = m_pTail;
        n->next = nullptr;
        n->index = m_nCount;
        if (m_pTail)
            m_pTail->next = n;
        else
            m_pHead = n;
        m_pTail = m_pCursor = n;
        ++m_nCount;
    }

    void FreeNodes()
    {
        if (m_nCount == 0 || !m_pTail)
            return;
        Node* n = m_pHead;
        while (n) {
            // The link has to be read before its node is deleted.
            Node* next = n->next;
            delete n;
            n = next;
        }
        m_pHead = m_pTail = m_pCursor = nullptr;
        m_nCount = 0;
    }

    Node* m_pHead = nullptr;
    Node* m_pTail = nullptr;
    mutable Node* m_pCursor = nullptr;
    // Also the index the next appended node receives, as nodes are numbered from 0 at the head to
    // m_nCount - 1 at the tail.
    int m_nCount = 0;
};

// An array its owner locks (CKxLock lock(array)); its own operations take no lock.
template <class T, class ARG = const T&>
class CKxArrayP : public CKxArray<T, ARG>, public CKxCriticalSection
{
public:
    CKxArrayP() = default;
    // The copy gets a fresh lock of its own, and other is not locked here, so the caller must hold
    // other's lock if it is shared.
    CKxArrayP(const CKxArrayP& other) : CKxArray<T, ARG>(other), CKxCriticalSection() {}
    CKxArrayP& operator=(const CKxArrayP& other)
    {
        CKxArray<T, ARG>::operator=(other);
        return *this;
    }
};
