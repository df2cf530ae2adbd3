/*
 * Sets up an engine ready to replay and lists both trees in the same form.
 */
#include "tests/sync/ReplayTreesFixture.h"

#include "tests/sync/TreeListing.h"

namespace {

// Backslash-separated paths, so the local and service listings compare directly.
const TreeListing::Form kTreeForm{QLatin1Char('\\'), false};

}  // namespace

void ReplayTreesFixture::SetUp()
{
    EngineServiceFixture::SetUp();
    PrepareReplay();
}

QStringList ReplayTreesFixture::LocalTree() const
{
    return TreeListing::Local(SyncRoot(), kTreeForm);
}

QStringList ReplayTreesFixture::ServiceTree()
{
    return TreeListing::Service(service_.State(), UserId, kTreeForm);
}
