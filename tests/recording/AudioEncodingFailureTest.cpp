#include "RecordingTestSupport.h"

#include "transport/BackendErrorMapping.h"

namespace ostrel::test {
namespace {

using AudioEncodingFailureTest = RecordingFixture;

TEST_F(AudioEncodingFailureTest, AnUnencodableRecordingIsPresentedAsAFailedTurnLater) {
    registerBackendErrorMappers();
    manager->isProcessing.set(true);
    manager->recordingMode.set(RecordingMode::qa);
    manager->presentAudioEncodingFailure(RecordingMode::qa, std::nullopt);
    // From a later turn of the main loop, not inside the caller.
    EXPECT_TRUE(manager->isProcessing.get());
    drainMain();
    EXPECT_FALSE(manager->isProcessing.get());
    EXPECT_EQ(manager->recordingMode.get(), std::nullopt);
    ASSERT_TRUE(widgets.errorHint());
    EXPECT_EQ(widgets.errorHint()->mappedError.error.kind(), UserFacingError::Kind::micUnavailable);
}

} // namespace
} // namespace ostrel::test
