/*
 * Embeds seven PNG pictures in the binary while it is assembled, then decodes them in memory and
 * hands GTK those that decode as the default icons for its windows, falling back to an icon theme
 * name when none does.
 */
#include "app/shell/shell_icon.h"

#include <gtk/gtk.h>

#include <cstddef>

// The PNG sizes drawn from the program's scalable icon at build time.
#define QB_ICON_PNG(size)                                                           \
  ".global qb_icon_" #size "\n.hidden qb_icon_" #size "\nqb_icon_" #size ":\n"      \
  ".incbin \"" QB_ICON_DIR "/" #size "x" #size "/io.quiltbox.desktop.png\"\n"       \
  ".global qb_icon_" #size "_end\n.hidden qb_icon_" #size "_end\nqb_icon_" #size "_end:\n"

// `.previous` returns the assembler to the section it was in, so what follows does not land in
// .rodata.
__asm__(".section .rodata\n" QB_ICON_PNG(16) QB_ICON_PNG(24) QB_ICON_PNG(32) QB_ICON_PNG(48)
            QB_ICON_PNG(64) QB_ICON_PNG(128) QB_ICON_PNG(256) ".previous\n");

// Declared as arrays because each label is itself the address of the data; a pointer declaration
// would read the PNG's first bytes as an address.
extern "C" const unsigned char qb_icon_16[], qb_icon_16_end[], qb_icon_24[], qb_icon_24_end[], qb_icon_32[],
    qb_icon_32_end[], qb_icon_48[], qb_icon_48_end[], qb_icon_64[], qb_icon_64_end[], qb_icon_128[],
    qb_icon_128_end[], qb_icon_256[], qb_icon_256_end[];

namespace qb::shell {

void set_default_window_icon() {
  const struct {
    // A half-open range: for a 900-byte picture `end` lies 900 past `begin`, so their difference
    // is the length to write.
    const unsigned char* begin;
    const unsigned char* end;
  } pngs[] = {{qb_icon_16, qb_icon_16_end},   {qb_icon_24, qb_icon_24_end},   {qb_icon_32, qb_icon_32_end},
              {qb_icon_48, qb_icon_48_end},   {qb_icon_64, qb_icon_64_end},   {qb_icon_128, qb_icon_128_end},
              {qb_icon_256, qb_icon_256_end}};
  GList* icons = nullptr;
  for (const auto& png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    const bool read = gdk_pixbuf_loader_write(loader, png.begin, static_cast<gsize>(png.end - png.begin), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns the pixbuf it returns, so the list takes its own reference before the loader
    // is released.
    if (GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
      icons = g_list_append(icons, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  // Without its own pictures the window still finds the installed icon by name.
  if (icons) {
    gtk_window_set_default_icon_list(icons);
  } else {
    gtk_window_set_default_icon_name("io.quiltbox.desktop");
  }
  g_list_free_full(icons, g_object_unref);
}

}  // namespace qb::shell
