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

}  // namespace
}  // namespace vl
