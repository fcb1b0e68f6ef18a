#pragma once
// The root of every framework class: a class name and a two-phase life. Each constructor
// level calls its own OnCreate (base first, then the own name), each destructor level its
// own OnDestroy, so the most-derived name wins and threads stop before their members go.

#include <string>

class CObject {
public:
    CObject();
    CObject(const CObject& other);
    CObject& operator=(const CObject& other) = default;
    virtual ~CObject();

    virtual int OnCreate();
    virtual void OnDestroy();

    void SetClassname(const char* name);   // null is ignored
    const char* GetClassname() const { return m_Classname.c_str(); }

protected:
    std::string m_Classname;
};
