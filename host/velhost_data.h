// Generated from data/velterm.ti and the project's version by host/gen_data.cmake;
// refresh with: cmake --build build --target velhost_data_update
#pragma once

// Carries the version that velhost --version prints and the terminal description that
// terminfo_install hands to tic. The description is a raw string, so backslashes such as those in
// \E reach tic untouched; its text must never contain the closing delimiter. It is an array and
// not a pointer because the installer takes its length with sizeof, less one for the NUL. Being
// static, it can be included by several sources without clashing at link time. The first name in
// the entry, velterm, is the one terminfo_check compares with TERM and looks up as a file.
#define VELHOST_VERSION "0.9.0"

// The source of the velterm terminal description, for tic.
static const char velhost_velterm_ti[] = R"velterm_ti(# velterm: the terminal description of velterm's fixed escape dialect.
# 80 x 24 for the host; the 25th row is velterm's own status line.
#
# Wrapping: a character in column 79 leaves the cursor in a pending column;
# the next printable byte, and every sequence that performs the wrap (the
# erases ESC [ K and ESC [ J, LF, the cursor moves but cup), first moves to
# column 0 of the next row. So am without xenl: after the last column the
# cursor counts as being at the start of the next row, which is where an
# erase, a line feed or the next character then acts. Programs that know the
# difference (top, readline) keep out of the last column. CR from the
# pending column stays on the row, which a program that takes the cursor to
# be on the next row's column 0 never sends.
# BS in column 0 goes to column 79 of the row above (bw); it never scrolls.
#
# Composed capabilities: el1 is ESC [ 1 K (which spares the cursor's own
# cell), a blank over that cell and BS back; ich1 inserts one blank with
# ESC [ @ and backs over it. Underline (smul) shows only on a monochrome
# display; elsewhere the text stays plain, which is harmless.
#
# op sets white on black (ESC [ 37;40 m), the colours of the default
# attribute 07h: the dialect has no "default colours" rendition, and without
# op curses programs that keep the terminal's own colours (htop) draw black
# on black. With another base attribute configured, sgr0 restores it.
#
# acsc: the alternate set (ESC ( 0) has the eleven box pieces of the
# dialect's line-drawing table and nothing else (every other byte from 5Fh
# shows as a blank there), so curses draws arrows, blocks and bullets with
# its ASCII stand-ins.
#
# Not described, because the dialect cannot do them faithfully:
# - ich (n blanks): ESC [ n @ inserts the next n host bytes literally, so
#   only ich1 can be expressed (insert one blank, back over it).
# - dim, blink, invis: no visible effect or no way to set them.
# - tsl, fsl, hs: the status message (ESC [ w text NUL) ends at a NUL, and a
#   NUL in a terminfo string is sent as the byte 80h.
# - flash: a reversal through ESC [ ? 5 h / l loses the blink bit of every
#   cell and would undo a reversal the host set itself.
# - cvvis: there is no cursor more visible than the normal block.
# - smcup/rmcup, tab stops, cursor position reports: not in the dialect.
#
# Keys: the cursor keys send ESC O A..D after smkx (the form full-screen
# programs see) and ESC [ A..D otherwise. Shift+F2 and Shift+Tab both send
# ESC [ Z; it is described as kcbt only (no kf14), so that curses programs
# read it as the back tab rather than as a function key.
velterm|velor terminal,
	am, bce, bw, msgr,
	colors#8, cols#80, it#8, lines#24, pairs#64,
	acsc=jjkkllmmnnqqttuuvvwwxx,
	bel=^G,
	bold=\E[1m,
	cbt=\E[Z,
	civis=\E[?25l,
	clear=\E[H\E[2J,
	cnorm=\E[?25h,
	cr=\r,
	csr=\E[%i%p1%d;%p2%dr,
	cub=\E[%p1%dD, cub1=^H,
	cud=\E[%p1%dB, cud1=^J,
	cuf=\E[%p1%dC, cuf1=\E[C,
	cup=\E[%i%p1%d;%p2%dH,
	cuu=\E[%p1%dA, cuu1=\E[A,
	dch=\E[%p1%dP, dch1=\E[P,
	dl=\E[%p1%dM, dl1=\E[M,
	ed=\E[J,
	el=\E[K,
	el1=\E[1K \b,
	home=\E[H,
	hpa=\E[%i%p1%dG,
	ht=^I,
	ich1=\E[@ \b,
	il=\E[%p1%dL, il1=\E[L,
	ind=^J,
	indn=\E[%p1%dS,
	is2=\E[1;24r\E[?1l\E[?5l\E(B\E[0m\E[?25h,
	nel=\EE,
	op=\E[37;40m,
	rc=\E8,
	rev=\E[7m,
	ri=\EM,
	rin=\E[%p1%dT,
	rmacs=\E(B,
	rmkx=\E[?1l,
	rmso=\E[27m,
	rmul=\E[24m,
	rs2=\E[1;24r\E[?1l\E[?5l\E(B\E[0m\E[?25h,
	sc=\E7,
	setab=\E[4%p1%dm,
	setaf=\E[3%p1%dm,
	sgr=\E[0%?%p6%t;1%;%?%p2%t;4%;%?%p1%p3%|%t;7%;m%?%p9%t\E(0%e\E(B%;,
	sgr0=\E(B\E[0m,
	smacs=\E(0,
	smkx=\E[?1h,
	smso=\E[7m,
	smul=\E[4m,
	vpa=\E[%i%p1%dd,
	kbs=^H,
	kcbt=\E[Z,
	kcub1=\EOD, kcud1=\EOB, kcuf1=\EOC, kcuu1=\EOA,
	kdch1=\177,
	kend=\E[F,
	khome=\E[H,
	kich1=\E[L,
	knp=\E[G,
	kpp=\E[I,
	kf1=\E[M, kf2=\E[N, kf3=\E[O, kf4=\E[P,
	kf5=\E[Q, kf6=\E[R, kf7=\E[S, kf8=\E[T,
	kf9=\E[U, kf10=\E[V, kf11=\E[W, kf12=\E[X,
	kf13=\E[Y, kf15=\E[a, kf16=\E[b,
	kf17=\E[c, kf18=\E[d, kf19=\E[e, kf20=\E[f,
	kf21=\E[g, kf22=\E[h, kf23=\E[i, kf24=\E[j,
	kf25=\E[k, kf26=\E[l, kf27=\E[m, kf28=\E[n,
	kf29=\E[o, kf30=\E[p, kf31=\E[q, kf32=\E[r,
	kf33=\E[s, kf34=\E[t, kf35=\E[u, kf36=\E[v,
)velterm_ti";
