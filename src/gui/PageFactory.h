#pragma once
// Makers of the pages that live in files of their own, for the desktop's page router: each
// constructs its page and creates its window on the desktop (the page's Run with the id of
// the page that asked, 0 or 100 from the live view). The caller owns the page and deletes it
// through its virtual destructor. Null while this build has no such page.
// Main thread only.

class CMenuBase;

CMenuBase* NewPlayerPage(int parent);
CMenuBase* NewBrowserPage(int parent);
