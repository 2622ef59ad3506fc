#ifndef KORVALIN_RESULTS_CBASE_H
#define KORVALIN_RESULTS_CBASE_H

// Root of the drawing kit and of the data manager's records: an object with
// an integer id and a reference count that CPointer maintains. A new object
// belongs to nobody (count 0); the first CPointer that takes it raises the
// count to 1 and the last one that lets it go deletes it. Raw pointers do not
// count. The count is a plain integer: the kit's objects live on the
// user-interface thread only.
//
// No class of the kit reports a class name of its own, so IsA is true only
// for "CBase".

namespace korvalin {

class CBase {
public:
    CBase() = default;
    // A copy is a new object: it starts unshared.
    CBase(const CBase& other) : m_refCount(0), m_id(other.m_id) {}
    CBase& operator=(const CBase& other)
    {
        m_id = other.m_id;
        return *this;
    }
    virtual ~CBase() = default;

    // Copies the class name with its terminating zero (6 bytes).
    virtual void CopyClassName(char* buffer) const;
    virtual const char* GetClassName() const { return "CBase"; }
    virtual bool IsA(const char* name) const;
    virtual int GetId() const { return m_id; }
    virtual CBase* GetSelf() { return this; }
    virtual CBase* GetSelfAlt() { return this; }

    void AddRef() { ++m_refCount; }
    // Never below 0.
    void Release()
    {
        if (m_refCount > 0)
            --m_refCount;
    }
    bool IsShared() const { return m_refCount > 0; }
    int GetRefCount() const { return m_refCount; }
    void SetId(int id) { m_id = id; }

private:
    int m_refCount = 0;
    int m_id = 0;
};

// Intrusive smart pointer over a CBase-derived class.
template <class T>
class CPointer {
public:
    CPointer(T* p = nullptr) : m_p(p)  // NOLINT: takes raw pointers implicitly, like the kit's users expect
    {
        if (m_p)
            m_p->AddRef();
    }
    CPointer(const CPointer& other) : CPointer(other.m_p) {}
    virtual ~CPointer() { LetGo(); }

    CPointer& operator=(T* p)
    {
        if (p == m_p)
            return *this;
        LetGo();
        m_p = p;
        if (m_p)
            m_p->AddRef();
        return *this;
    }
    CPointer& operator=(const CPointer& other) { return *this = other.m_p; }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const T* p) const { return m_p == p; }
    bool operator!=(const T* p) const { return m_p != p; }

private:
    void LetGo()
    {
        if (!m_p)
            return;
        T* p = m_p;
        m_p = nullptr;
        p->Release();
        if (!p->IsShared())
            delete p;
    }

    T* m_p;
};

} // namespace korvalin

#endif
