/*
 * Gives objects a default class name on construction, which derived levels then replace.
 */
#include "framework/base/Object.h"

CObject::CObject() { OnCreate(); }

// The copied name is replaced at once by OnCreate's default.
CObject::CObject(const CObject& other) : m_Classname(other.m_Classname) { OnCreate(); }

CObject::~CObject() { OnDestroy(); }

int CObject::OnCreate() {
    SetClassname("vexmora/base/Object");
    return 0;
}

void CObject::OnDestroy() {}

void CObject::SetClassname(const char* name) {
    if (name) m_Classname = name;
}
