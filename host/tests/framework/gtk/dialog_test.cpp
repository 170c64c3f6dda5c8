// Native dialogs show outside text (channel titles and the like) as plain text.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "framework/gtk/plugins.h"

namespace vl {
namespace {

std::string first_label_text(GtkWidget* dialog, bool* markup) {
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* kids = gtk_container_get_children(GTK_CONTAINER(area));
  std::string text;
  for (GList* l = kids; l; l = l->next) {
    if (GTK_IS_LABEL(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      text = gtk_label_get_text(GTK_LABEL(l->data));
      *markup = gtk_label_get_use_markup(GTK_LABEL(l->data));
      break;
    }
  }
  g_list_free(kids);
  return text;
}

TEST(Dialogs, ShowTextAndTitleAsPlainText) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  // No session or accessibility bus: under a bare Xvfb, GTK would start them through X11 and
  // they would outlive the test.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const char* cases[] = {
      "<b>Bold channel</b> & <i>friends</i>",
      "100% real %s %n %d",
      "<span foreground='red'>x</span>",
      "a\nb",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    GtkWidget* d = plain_message_dialog(nullptr, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE,
                                        "<b>Title</b> & %s", text);
    bool markup = true;
    EXPECT_EQ(first_label_text(d, &markup), text);
    EXPECT_FALSE(markup);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "<b>Title</b> & %s");
    gtk_widget_destroy(d);
  }
}

// Page text on a button shows as written: an underscore is not taken as a mnemonic.
TEST(Dialogs, ButtonLabelsFromThePageShowAsWritten) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY";
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* d = plain_message_dialog(nullptr, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "t", "m");
  for (const char* text : {"Save_file", "__init__", "<b>x</b> %s"}) {
    SCOPED_TRACE(text);
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(d), literal_label(text).c_str(), 1);
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(button));
    ASSERT_TRUE(GTK_IS_LABEL(label));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), text);
  }
  gtk_widget_destroy(d);
}

}  // namespace
}  // namespace vl
