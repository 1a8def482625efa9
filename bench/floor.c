/* tolvan_floor: the least that writing a bench picture can cost.
 *
 *   tolvan_floor <band> <plte> <height-tiles> <output.png>
 *
 * Writes the picture that tolvan2png writes for layer 1 of a bench level
 * (tolvan_bench_level), through libpng with the same settings and
 * nothing else: the band of 32 pixel rows (bench.band) handed to
 * png_write_rows |height| times, under the palette bench.plte. What
 * tolvan2png spends beyond this program is the tool's own cost. */
#include <stdio.h>
#include <stdlib.h>

#include <png.h>

#define BAND_ROWS 32

static unsigned char* read_whole(const char* path, long* size)
{
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    if (file == NULL) {
        perror(path);
        return NULL;
    }
    if (fseek(file, 0, SEEK_END) == 0 && (*size = ftell(file)) > 0 &&
        fseek(file, 0, SEEK_SET) == 0) {
        bytes = malloc((size_t)*size);
        if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
            free(bytes);
            bytes = NULL;
        }
    }
    if (bytes == NULL)
        fprintf(stderr, "%s: cannot read\n", path);
    fclose(file);
    return bytes;
}

int main(int argc, char** argv)
{
    long band_size = 0, plte_size = 0;
    unsigned char *band, *plte;
    png_bytep rows[BAND_ROWS];
    png_structp png;
    png_infop info;
    unsigned long height, width, y;
    FILE* file;
    int r;

    if (argc != 5) {
        fprintf(stderr, "usage: %s <band> <plte> <height-tiles> <output.png>\n", argv[0]);
        return 2;
    }
    band = read_whole(argv[1], &band_size);
    plte = read_whole(argv[2], &plte_size);
    height = strtoul(argv[3], NULL, 10);
    if (band == NULL || plte == NULL)
        return 1;
    if (plte_size != 3L * 256 || band_size % BAND_ROWS != 0 || height == 0) {
        fprintf(stderr, "%s: bad band, palette or height\n", argv[0]);
        return 1;
    }
    width = (unsigned long)band_size / BAND_ROWS;
    for (r = 0; r < BAND_ROWS; ++r)
        rows[r] = band + (size_t)r * width;

    file = fopen(argv[4], "wb");
    if (file == NULL) {
        perror(argv[4]);
        return 1;
    }
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    if (png == NULL)
        return 1;
    info = png_create_info_struct(png);
    if (info == NULL)
        return 1;
    if (setjmp(png_jmpbuf(png)))
        return 1;
    png_init_io(png, file);
    png_set_PLTE(png, info, (png_const_colorp)plte, 256);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)(height * BAND_ROWS), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (y = 0; y < height; ++y)
        png_write_rows(png, rows, BAND_ROWS);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (fclose(file) != 0) {
        perror(argv[4]);
        return 1;
    }
    free(band);
    free(plte);
    return 0;
}
