#include "examrunner/exam_settings.h"

#include <gtest/gtest.h>

TEST(ExamSettings, DefaultTextIsExact) { EXPECT_EQ(examrunner::default_settings_text().size(), 872u); }
