#pragma once

// An engine against the fake service, ready to replay the journal, whose
// tests compare the two trees whole: "\path" with a "\" after a folder,
// "\path|content" for a file.

#include "tests/sync/EngineServiceFixture.h"

#include <QStringList>

class ReplayTreesFixture : public EngineServiceFixture {
protected:
    void SetUp() override;

    QStringList LocalTree() const;
    QStringList ServiceTree();
};
